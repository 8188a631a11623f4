// Configuration of the camera reader: "QV_Cam_Config_Video_Source" (text, default
// ""), the name of the camera to use; empty or a name no camera has: the default
// camera. A change reaches the live reader, which takes it at its next Start. One
// process-wide instance exists from static start.
//
// Threading: as CamSourceConfig.
#pragma once

#include "features/CamSourceConfig.h"

inline constexpr char QV_Cam_Config_Video_Source[] = "QV_Cam_Config_Video_Source";

class MacCamVideoFrameReaderConfig : public CamSourceConfig {
 public:
  explicit MacCamVideoFrameReaderConfig(
      NotificationManager* manager = DefaultNotificationManager());

  // The process-wide instance (built at static start, never destroyed).
  static MacCamVideoFrameReaderConfig* Instance();
};
