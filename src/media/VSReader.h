// The family of pipeline heads: the video reader (VSVideoReader) and the audio
// reader (VSAudioReader). Each family adds its own Init with its platform source.
#pragma once

#include "media/VSPipelineStage.h"

class VSReader : public VSPipelineStage {
 public:
  // Keep a held frame (video) or gate the packets (audio) until Resume; nothing here.
  virtual void Suspend() {}
  virtual void Resume() {}
};
