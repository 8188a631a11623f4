#include "features/QVDesktopFactory.h"

#include "core/FacilityRegistry.h"
#include "features/QVDesktop.h"
#include "player/QVFeatureTypes.h"

QVDesktopFactory::QVDesktopFactory() {
  registered_ = DefaultFacilityRegistry()->RegisterFactory(kQVFeatureType_Desktop,
                                                           kQVFeatureName_Desktop, this);
}

QVDesktopFactory::~QVDesktopFactory() {
  if (registered_) {
    DefaultFacilityRegistry()->UnregisterFactory(kQVFeatureType_Desktop, kQVFeatureName_Desktop);
  }
}

void* QVDesktopFactory::Create(const std::string& name) {
  if (name != kQVFeatureName_Desktop) return nullptr;
  auto* feature = new QVDesktop();
  feature->SetName(kQVFeatureName_Desktop);
  feature->SetType(kQVFeatureType_Desktop);
  return static_cast<QVPlayerFeature*>(feature);
}

namespace {
QVDesktopFactory g_qv_desktop_factory;
}  // namespace
