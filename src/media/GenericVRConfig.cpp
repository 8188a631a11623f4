#include "media/GenericVRConfig.h"

GenericVRConfig::GenericVRConfig(NotificationManager* manager) : QVConfigurable(manager) {
  AddProperty(QV_VS_Scale_Down_HiDPI, QVObj(false));
}

void GenericVRConfig::OnConfigChanged(const std::string& key, QVObj& value) {
  if (key != QV_VS_Scale_Down_HiDPI) return;
  // A posted value that is not a number or a bool leaves the setting as it was.
  if (value.IsNumeric()) scale_down_.store(value.ToBool());
}

GenericVRConfig* GenericVRConfig::Instance() {
  static GenericVRConfig* instance = new GenericVRConfig();
  return instance;
}

namespace {
// Built at static start so that a post before the first reader reaches it.
[[maybe_unused]] GenericVRConfig* const g_generic_vr_config = GenericVRConfig::Instance();
}  // namespace
