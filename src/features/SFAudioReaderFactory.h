// The static factory of the system-sound reader: registers
// "Audio_Reader_SoundFlower" (no id) at static start and unregisters it at static
// end. Create answers a new, not yet initialised SFAudioReader over the
// process-wide audio devices, as an AudioReader* in the void* (cast it back to
// AudioReader*); any other name gives null.
#pragma once

#include "core/FacilityFactory.h"

class SFAudioReaderFactory : public FacilityFactory {
 public:
  SFAudioReaderFactory();
  ~SFAudioReaderFactory() override;
  SFAudioReaderFactory(const SFAudioReaderFactory&) = delete;
  SFAudioReaderFactory& operator=(const SFAudioReaderFactory&) = delete;

  void* Create(const std::string& name) override;

 private:
  bool registered_ = false;
};
