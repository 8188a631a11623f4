#include "app/OVCFeature.h"

OVCFeature::OVCFeature(int32_t featureId) : m_FeatureID(featureId) {}

OVCFeature::~OVCFeature() = default;

uint32_t OVCFeature::TranslateFeatureID(int32_t featureId) {
  return featureId >= 0 && featureId <= kCamera ? static_cast<uint32_t>(featureId) : 0;
}

int32_t OVCFeature::TranslateFeatureName(const QString& name) {
  if (name == QLatin1String("QV_Feature_Desktop")) return kDesktop;
  if (name == QLatin1String("QV_Feature_Cam")) return kCamera;
  return 0;
}
