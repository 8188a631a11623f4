#include "features/MacVFReaderConfiguration.h"

MacVFReaderConfiguration::MacVFReaderConfiguration(NotificationManager* manager)
    : QVConfigurable(manager) {
  AddProperty(QV_Desktop_Config_Cursor_Blending, QVObj(true));
}

void MacVFReaderConfiguration::OnConfigChanged(const std::string& key, QVObj& value) {
  if (key != QV_Desktop_Config_Cursor_Blending) return;
  // A posted value that is not a number or a bool leaves the setting as it was.
  if (value.IsNumeric()) cursor_blending_.store(value.ToBool());
}

MacVFReaderConfiguration* MacVFReaderConfiguration::Instance() {
  static MacVFReaderConfiguration* instance = new MacVFReaderConfiguration();
  return instance;
}

namespace {
// Built at static start so that a post before the first reader reaches it.
[[maybe_unused]] MacVFReaderConfiguration* const g_mac_vf_reader_configuration =
    MacVFReaderConfiguration::Instance();
}  // namespace
