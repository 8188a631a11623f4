#include "features/CamMacAudioReaderConfig.h"

CamMacAudioReaderConfig::CamMacAudioReaderConfig(NotificationManager* manager)
    : CamSourceConfig(QV_Cam_Config_Audio_Source, manager) {}

CamMacAudioReaderConfig* CamMacAudioReaderConfig::Instance() {
  static CamMacAudioReaderConfig* instance = new CamMacAudioReaderConfig();
  return instance;
}

namespace {
// Built at static start so that a post before the first reader reaches it.
[[maybe_unused]] CamMacAudioReaderConfig* const g_cam_mac_audio_reader_config =
    CamMacAudioReaderConfig::Instance();
}  // namespace
