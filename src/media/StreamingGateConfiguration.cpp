#include "media/StreamingGateConfiguration.h"

StreamingGateConfiguration::StreamingGateConfiguration(NotificationManager* manager)
    : QVConfigurable(manager) {
  AddProperty(QV_VS_PaceControl_Mode, QVObj(uint32_t{0}));
  AddProperty(QV_VS_Scale_Down_HiDPI, QVObj(false));
}

void StreamingGateConfiguration::OnConfigChanged(const std::string& key, QVObj& value) {
  // A posted value that is not a number or a bool leaves the setting as it was.
  if (!value.IsNumeric()) return;
  if (key == QV_VS_PaceControl_Mode) {
    pace_mode_.store(value.ToUInt32());
  } else if (key == QV_VS_Scale_Down_HiDPI) {
    scale_down_.store(value.ToBool());
  }
}

StreamingGateConfiguration* StreamingGateConfiguration::Instance() {
  static StreamingGateConfiguration* instance = new StreamingGateConfiguration();
  return instance;
}

namespace {
// Built at static start so that a post before the first gate reaches it.
[[maybe_unused]] StreamingGateConfiguration* const g_streaming_gate_configuration =
    StreamingGateConfiguration::Instance();
}  // namespace
