// The static factory of the microphone reader: registers "Audio_Reader_Cam_Mac"
// (no id) at static start and unregisters it at static end. Create answers a new,
// not yet initialised CamMacAudioReader over the process-wide audio devices, as an
// AudioReader* in the void* (cast it back to AudioReader*); any other name gives
// null.
#pragma once

#include "core/FacilityFactory.h"

class CamMacAudioReaderFactory : public FacilityFactory {
 public:
  CamMacAudioReaderFactory();
  ~CamMacAudioReaderFactory() override;
  CamMacAudioReaderFactory(const CamMacAudioReaderFactory&) = delete;
  CamMacAudioReaderFactory& operator=(const CamMacAudioReaderFactory&) = delete;

  void* Create(const std::string& name) override;

 private:
  bool registered_ = false;
};
