// The static factory of the AAC audio encoder: registers
// "VideoStream_Encoder_Audio_AAC" by name only at static start and unregisters it at
// static end; creates a VSAudioEncoderAAC for exactly that name.
#pragma once

#include "media/VSStageFactory.h"

class AudioEncoderAACFactory : public VSStageFactory {
 public:
  AudioEncoderAACFactory();

 protected:
  VSPipelineStage* NewStage(const std::string& name) override;
};
