// The static factory of the MJPEG encoder stage: registers
// "VideoStream_Encoder_Video_MJPEG" (by name, no id) at static start and unregisters
// it at static end; creates a VSVideoEncoderMJPEG for exactly that name.
#pragma once

#include "media/VSStageFactory.h"

class VideoEncoderMJPEGFactory : public VSStageFactory {
 public:
  VideoEncoderMJPEGFactory();

 protected:
  VSPipelineStage* NewStage(const std::string& name) override;
};
