// The static factory of the audio reader stage: registers "VS_Audio_Reader" under
// facility id 10 at static start and unregisters it at static end; creates a
// VSAudioReaderApple for exactly that name.
#pragma once

#include "media/VSStageFactory.h"

class VSAudioReaderFactory : public VSStageFactory {
 public:
  VSAudioReaderFactory();

 protected:
  VSPipelineStage* NewStage(const std::string& name) override;
};
