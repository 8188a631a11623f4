// The family of audio encoders (CELT, AAC): they run on the thread that delivers
// the audio. The producer gives the encoder the audio reader's AudioConfig before
// its Init; each encoder sets its own inputs.
//
// Lifetime: ended with Release, which deletes the stage.
#pragma once

#include "media/VSEncoder.h"
#include "player/AudioConfig.h"

class VSAudioEncoder : public VSEncoder {
 public:
  // Encoding is driven by the input; nothing here.
  virtual void Start() {}
  // Deletes the stage.
  virtual void Release() { delete this; }

  void SetAudioConfig(const AudioConfig& config) { m_AudioConfig = config; }

 protected:
  AudioConfig m_AudioConfig;
};
