#include "features/MacCamVideoFrameReaderConfig.h"

MacCamVideoFrameReaderConfig::MacCamVideoFrameReaderConfig(NotificationManager* manager)
    : CamSourceConfig(QV_Cam_Config_Video_Source, manager) {}

MacCamVideoFrameReaderConfig* MacCamVideoFrameReaderConfig::Instance() {
  static MacCamVideoFrameReaderConfig* instance = new MacCamVideoFrameReaderConfig();
  return instance;
}

namespace {
// Built at static start so that a post before the first reader reaches it.
[[maybe_unused]] MacCamVideoFrameReaderConfig* const g_mac_cam_video_frame_reader_config =
    MacCamVideoFrameReaderConfig::Instance();
}  // namespace
