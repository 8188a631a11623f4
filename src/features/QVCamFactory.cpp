/*
 * Turns a camera feature name into a new feature object; both names share one type, so the name
 * alone picks the class.
 */
#include "features/QVCamFactory.h"

#include "features/QVCam.h"
#include "features/QVPushCam.h"
#include "player/QVFeatureTypes.h"

// The entry marked true goes under the facility id.
QVCamFactory::QVCamFactory()
    : QVPlayerFeatureFactory({{kQVFeatureName_Cam, kQVFeatureType_Cam, true},
                              {kQVFeatureName_PushCam, kQVFeatureType_Cam, false}}) {}

QVPlayerFeature* QVCamFactory::CreatePlayerFeature(const std::string& name) {
  if (name == kQVFeatureName_Cam) return new QVCam();
  if (name == kQVFeatureName_PushCam) return new QVPushCam();
  return nullptr;
}

namespace {
QVCamFactory g_qv_cam_factory;
}  // namespace
