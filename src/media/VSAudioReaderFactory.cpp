/*
 * Builds the audio reader stage by name; the global object exists so that its constructor runs at
 * static start.
 */
#include "media/VSAudioReaderFactory.h"

#include "media/VSAudioReaderApple.h"

VSAudioReaderFactory::VSAudioReaderFactory()
    : VSStageFactory({{kVSAudioReaderName, kVSAudioReaderId}}) {}

VSPipelineStage* VSAudioReaderFactory::NewStage(const std::string& name) {
  if (name != kVSAudioReaderName) return nullptr;
  return new VSAudioReaderApple();
}

namespace {
VSAudioReaderFactory g_audio_reader_factory;
}  // namespace
