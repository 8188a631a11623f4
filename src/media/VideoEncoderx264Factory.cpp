/*
 * One static instance registers the name together with its id, and NewStage compares only the
 * name, giving null when it is another one.
 */
#include "media/VideoEncoderx264Factory.h"

#include "media/VSVideoEncoderx264.h"

VideoEncoderx264Factory::VideoEncoderx264Factory()
    : VSStageFactory({{kVSVideoEncoderx264Name, kVSVideoEncoderx264Id}}) {}

VSPipelineStage* VideoEncoderx264Factory::NewStage(const std::string& name) {
  if (name != kVSVideoEncoderx264Name) return nullptr;
  return new VSVideoEncoderx264();
}

namespace {
VideoEncoderx264Factory g_video_encoder_x264_factory;
}  // namespace
