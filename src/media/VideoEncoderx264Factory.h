// The static factory of the H.264 encoder stage: registers
// "VideoStream_Encoder_Video_x264" under facility id 14 at static start and
// unregisters it at static end; creates a VSVideoEncoderx264 (which loads the
// bridge library at Init) for exactly that name.
#pragma once

#include "media/VSStageFactory.h"

class VideoEncoderx264Factory : public VSStageFactory {
 public:
  VideoEncoderx264Factory();

 protected:
  VSPipelineStage* NewStage(const std::string& name) override;
};
