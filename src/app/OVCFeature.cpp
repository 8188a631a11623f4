#include "app/OVCFeature.h"

OVCFeature::OVCFeature(int32_t featureId) : m_FeatureID(featureId) {}

OVCFeature::~OVCFeature() = default;

uint32_t OVCFeature::TranslateFeatureID(int32_t featureId) {
  return featureId >= 0 && featureId <= kCamera ? static_cast<uint32_t>(featureId) : 0;
}

QVariantMap OVCFeature::TransferJobArgs(const QString& nextName,
                                        const std::shared_ptr<OVCFeature>& feature,
                                        const QVariantMap& options) {
  QVariantMap arg;
  arg.insert(QStringLiteral("JobName"), QStringLiteral("KZ_CMD_Transfer"));
  arg.insert(QStringLiteral("NextName"), nextName);
  arg.insert(QStringLiteral("FeatureID"),
             TranslateFeatureID(feature != nullptr ? feature->FeatureID() : 0));
  for (auto it = options.constBegin(); it != options.constEnd(); ++it) arg.insert(it.key(), it.value());
  return arg;
}

int32_t OVCFeature::TranslateFeatureName(const QString& name) {
  if (name == QLatin1String("QV_Feature_Desktop")) return kDesktop;
  if (name == QLatin1String("QV_Feature_Cam")) return kCamera;
  return 0;
}
