/*
 * Registers two keys and keeps their latest numeric values in atomics, so the getters answer
 * without asking the notification manager.
 */
#include "features/QVPushDesktopConfiguration.h"

QVPushDesktopConfiguration::QVPushDesktopConfiguration(NotificationManager* manager)
    : QVConfigurable(manager) {
  // These defaults equal the members' initial values and must be changed together with them.
  AddProperty(QV_Feature_Requirement, QVObj(uint32_t{0}));
  AddProperty(QV_Desktop_Reconstruct, QVObj(true));
}

QVPushDesktopConfiguration::~QVPushDesktopConfiguration() {
  RemoveProperty(QV_Feature_Requirement);
  RemoveProperty(QV_Desktop_Reconstruct);
}

void QVPushDesktopConfiguration::OnConfigChanged(const std::string& key, QVObj& value) {
  // Tested before the key, so a value that is not numeric changes neither setting.
  if (!value.IsNumeric()) return;
  if (key == QV_Feature_Requirement) {
    requirement_.store(value.ToUInt32());
  } else if (key == QV_Desktop_Reconstruct) {
    reconstruct_.store(value.ToBool());
  }
}

QVPushDesktopConfiguration* QVPushDesktopConfiguration::Instance() {
  static QVPushDesktopConfiguration* instance = new QVPushDesktopConfiguration();
  return instance;
}

namespace {
// Without this call the function's static would wait for its first use.
[[maybe_unused]] QVPushDesktopConfiguration* const g_qv_push_desktop_configuration =
    QVPushDesktopConfiguration::Instance();
}  // namespace
