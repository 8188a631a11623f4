// The static factory of the camera reader: registers "VideoFrameReader_Cam_Mac"
// (no id) at static start and unregisters it at static end. Create answers a new,
// not yet initialised MacCamVideoFrameReader over the process-wide cameras, as a
// VideoFrameReader* in the void* (cast it back to VideoFrameReader*); any other
// name gives null.
#pragma once

#include "core/FacilityFactory.h"

class MacCamVideoFrameReaderFactory : public FacilityFactory {
 public:
  MacCamVideoFrameReaderFactory();
  ~MacCamVideoFrameReaderFactory() override;
  MacCamVideoFrameReaderFactory(const MacCamVideoFrameReaderFactory&) = delete;
  MacCamVideoFrameReaderFactory& operator=(const MacCamVideoFrameReaderFactory&) = delete;

  void* Create(const std::string& name) override;

 private:
  bool registered_ = false;
};
