/*
 * Registers one numeric key with the notification manager and keeps the latest numeric value
 * reported for it in an atomic, which Requirement() reads.
 */
#include "features/QVPushCamConfiguration.h"

QVPushCamConfiguration::QVPushCamConfiguration(NotificationManager* manager)
    : QVConfigurable(manager) {
  AddProperty(QV_Feature_Requirement, QVObj(uint32_t{0}));
}

QVPushCamConfiguration::~QVPushCamConfiguration() { RemoveProperty(QV_Feature_Requirement); }

void QVPushCamConfiguration::OnConfigChanged(const std::string& key, QVObj& value) {
  // A value that is not numeric is ignored, so the last accepted number stays in force.
  if (key == QV_Feature_Requirement && value.IsNumeric()) requirement_.store(value.ToUInt32());
}

QVPushCamConfiguration* QVPushCamConfiguration::Instance() {
  static QVPushCamConfiguration* instance = new QVPushCamConfiguration();
  return instance;
}

namespace {
[[maybe_unused]] QVPushCamConfiguration* const g_qv_push_cam_configuration =
    QVPushCamConfiguration::Instance();
}  // namespace
