/*
 * Turns a desktop feature name into a new feature object; mirroring and push share type 0, so only
 * the name tells them apart.
 */
#include "features/QVDesktopFactory.h"

#include "features/QVDesktop.h"
#include "features/QVPushDesktop.h"
#include "player/QVFeatureTypes.h"

QVDesktopFactory::QVDesktopFactory()
    : QVPlayerFeatureFactory({{kQVFeatureName_Desktop, kQVFeatureType_Desktop, true},
                              {kQVFeatureName_PushDesktop, kQVFeatureType_Desktop, false}}) {}

QVPlayerFeature* QVDesktopFactory::CreatePlayerFeature(const std::string& name) {
  if (name == kQVFeatureName_Desktop) return new QVDesktop();
  if (name == kQVFeatureName_PushDesktop) return new QVPushDesktop();
  return nullptr;
}

namespace {
// Constructing this object performs the registration, so nothing needs to call it.
QVDesktopFactory g_qv_desktop_factory;
}  // namespace
