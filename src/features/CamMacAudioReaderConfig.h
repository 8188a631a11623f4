// Configuration of the microphone reader: "QV_Cam_Config_Audio_Source" (text,
// default ""), the beginning of the name of the microphone to use; empty: the
// built-in or default microphone. A change reaches the live reader, which takes it
// at its next init. One process-wide instance exists from static start.
//
// Threading: as CamSourceConfig.
#pragma once

#include "features/CamSourceConfig.h"

inline constexpr char QV_Cam_Config_Audio_Source[] = "QV_Cam_Config_Audio_Source";

class CamMacAudioReaderConfig : public CamSourceConfig {
 public:
  explicit CamMacAudioReaderConfig(NotificationManager* manager = DefaultNotificationManager());

  // The process-wide instance (built at static start, never destroyed).
  static CamMacAudioReaderConfig* Instance();
};
