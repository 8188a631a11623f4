// The static factory of the CELT audio encoder: registers
// "VideoStream_Encoder_Audio_Celt" under facility id 9 at static start and
// unregisters it at static end; creates a VSAudioEncoderCelt for exactly that name.
#pragma once

#include "media/VSStageFactory.h"

class AudioEncoderCeltFactory : public VSStageFactory {
 public:
  AudioEncoderCeltFactory();

 protected:
  VSPipelineStage* NewStage(const std::string& name) override;
};
