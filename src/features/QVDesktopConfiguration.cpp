/*
 * Keeps the desktop feature's two settings in atomics, which posted numbers replace while the
 * feature reads them at each build or board change.
 */
#include "features/QVDesktopConfiguration.h"

QVDesktopConfiguration::QVDesktopConfiguration(NotificationManager* manager)
    : QVConfigurable(manager) {
  AddProperty(QV_Feature_Requirement, QVObj(uint32_t{0}));
  AddProperty(QV_Desktop_Reconstruct, QVObj(true));
}

QVDesktopConfiguration::~QVDesktopConfiguration() {
  RemoveProperty(QV_Feature_Requirement);
  RemoveProperty(QV_Desktop_Reconstruct);
}

void QVDesktopConfiguration::OnConfigChanged(const std::string& key, QVObj& value) {
  // This check covers both keys, so neither setting is changed by a value of another kind.
  if (!value.IsNumeric()) return;
  if (key == QV_Feature_Requirement) {
    requirement_.store(value.ToUInt32());
  } else if (key == QV_Desktop_Reconstruct) {
    reconstruct_.store(value.ToBool());
  }
}

QVDesktopConfiguration* QVDesktopConfiguration::Instance() {
  // Never deleted, so code running at static end can still read it.
  static QVDesktopConfiguration* instance = new QVDesktopConfiguration();
  return instance;
}

namespace {
[[maybe_unused]] QVDesktopConfiguration* const g_qv_desktop_configuration =
    QVDesktopConfiguration::Instance();
}  // namespace
