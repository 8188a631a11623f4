/*
 * Pairs one stage name with kNoId for the base class; NewStage answers null for a different name,
 * else a new encoder per call.
 */
#include "media/AudioEncoderAACFactory.h"

#include "media/VSAudioEncoderAAC.h"

AudioEncoderAACFactory::AudioEncoderAACFactory()
    : VSStageFactory({{kVSAudioEncoderAACName, kNoId}}) {}

VSPipelineStage* AudioEncoderAACFactory::NewStage(const std::string& name) {
  if (name != kVSAudioEncoderAACName) return nullptr;
  return new VSAudioEncoderAAC();
}

namespace {
AudioEncoderAACFactory g_audio_encoder_aac_factory;
}  // namespace
