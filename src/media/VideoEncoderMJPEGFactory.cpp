/*
 * The file-level instance does the registering as it is constructed; NewStage hands back a fresh
 * stage, or null for a name that differs.
 */
#include "media/VideoEncoderMJPEGFactory.h"

#include "media/VSVideoEncoderMJPEG.h"

VideoEncoderMJPEGFactory::VideoEncoderMJPEGFactory()
    : VSStageFactory({{kVSVideoEncoderMJPEGName, kNoId}}) {}

VSPipelineStage* VideoEncoderMJPEGFactory::NewStage(const std::string& name) {
  if (name != kVSVideoEncoderMJPEGName) return nullptr;
  return new VSVideoEncoderMJPEG();
}

namespace {
VideoEncoderMJPEGFactory g_video_encoder_mjpeg_factory;
}  // namespace
