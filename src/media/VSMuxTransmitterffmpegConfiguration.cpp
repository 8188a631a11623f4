#include "media/VSMuxTransmitterffmpegConfiguration.h"

VSMuxTransmitterffmpegConfiguration::VSMuxTransmitterffmpegConfiguration(
    NotificationManager* manager)
    : QVConfigurable(manager) {
  AddProperty(VS_Transmitter_Mux_FileName, QVObj(std::string(kVSMuxDefaultFileName)));
}

VSMuxTransmitterffmpegConfiguration::~VSMuxTransmitterffmpegConfiguration() {
  RemoveProperty(VS_Transmitter_Mux_FileName);
}

std::string VSMuxTransmitterffmpegConfiguration::FileName() {
  std::lock_guard<std::mutex> lock(mutex_);
  return file_name_;
}

void VSMuxTransmitterffmpegConfiguration::OnConfigChanged(const std::string& key, QVObj& value) {
  // A posted value that is not a string leaves the name as it was.
  if (key != VS_Transmitter_Mux_FileName || value.GetType() != OT_STR) return;
  std::lock_guard<std::mutex> lock(mutex_);
  file_name_ = value.ToString();
}

VSMuxTransmitterffmpegConfiguration* VSMuxTransmitterffmpegConfiguration::Instance() {
  static VSMuxTransmitterffmpegConfiguration* instance = new VSMuxTransmitterffmpegConfiguration();
  return instance;
}

namespace {
// Built at static start so that a post before the first transmitter reaches it.
[[maybe_unused]] VSMuxTransmitterffmpegConfiguration* const g_mux_transmitter_configuration =
    VSMuxTransmitterffmpegConfiguration::Instance();
}  // namespace
