/*
 * Ties one factory object to the life of the process, withdrawing the name at its end only if its
 * own registration had succeeded.
 */
#include "features/SFAudioReaderFactory.h"

#include "core/FacilityRegistry.h"
#include "features/SFAudioReader.h"

SFAudioReaderFactory::SFAudioReaderFactory() {
  registered_ = DefaultFacilityRegistry()->RegisterFactory(kAudioReaderSoundFlowerName, this);
}

SFAudioReaderFactory::~SFAudioReaderFactory() {
  if (registered_) DefaultFacilityRegistry()->UnregisterFactory(kAudioReaderSoundFlowerName);
}

void* SFAudioReaderFactory::Create(const std::string& name) {
  if (name != kAudioReaderSoundFlowerName) return nullptr;
  // The cast comes first because a void* may only go back to the pointer type it was made from.
  return static_cast<AudioReader*>(new SFAudioReader());
}

namespace {
SFAudioReaderFactory g_sf_audio_reader_factory;
}  // namespace
