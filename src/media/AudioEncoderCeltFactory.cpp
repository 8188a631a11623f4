/*
 * Gives the base class one name with a numeric id beside it; NewStage checks the name alone and
 * answers null for a different one.
 */
#include "media/AudioEncoderCeltFactory.h"

#include "media/VSAudioEncoderCelt.h"

AudioEncoderCeltFactory::AudioEncoderCeltFactory()
    : VSStageFactory({{kVSAudioEncoderCeltName, kVSAudioEncoderCeltId}}) {}

VSPipelineStage* AudioEncoderCeltFactory::NewStage(const std::string& name) {
  if (name != kVSAudioEncoderCeltName) return nullptr;
  return new VSAudioEncoderCelt();
}

namespace {
AudioEncoderCeltFactory g_audio_encoder_celt_factory;
}  // namespace
