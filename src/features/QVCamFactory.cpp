#include "features/QVCamFactory.h"

#include "features/QVCam.h"
#include "player/QVFeatureTypes.h"

QVCamFactory::QVCamFactory()
    : QVPlayerFeatureFactory({{kQVFeatureName_Cam, kQVFeatureType_Cam, true}}) {}

QVPlayerFeature* QVCamFactory::CreatePlayerFeature(const std::string& name) {
  if (name != kQVFeatureName_Cam) return nullptr;
  return new QVCam();
}

namespace {
QVCamFactory g_qv_cam_factory;
}  // namespace
