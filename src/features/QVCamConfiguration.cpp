/*
 * Holds the camera feature's requirement bits in an atomic that a posted number replaces.
 */
#include "features/QVCamConfiguration.h"

QVCamConfiguration::QVCamConfiguration(NotificationManager* manager) : QVConfigurable(manager) {
  AddProperty(QV_Feature_Requirement, QVObj(uint32_t{0}));
}

QVCamConfiguration::~QVCamConfiguration() { RemoveProperty(QV_Feature_Requirement); }

void QVCamConfiguration::OnConfigChanged(const std::string& key, QVObj& value) {
  if (key == QV_Feature_Requirement && value.IsNumeric()) requirement_.store(value.ToUInt32());
}

QVCamConfiguration* QVCamConfiguration::Instance() {
  static QVCamConfiguration* instance = new QVCamConfiguration();
  return instance;
}

namespace {
// Forces the build during static initialisation; without this line the key would be added only
// when something first called Instance.
[[maybe_unused]] QVCamConfiguration* const g_qv_cam_configuration = QVCamConfiguration::Instance();
}  // namespace
