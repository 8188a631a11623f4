// The static factory of the screen reader: registers
// "VideoFrameReader_Desktop_CoreGraphic" (no id) at static start and unregisters
// it at static end. Create answers a new, not yet initialised VideoFrameReaderCG
// over the process-wide display platform, as a VideoFrameReader* in the void*
// (cast it back to VideoFrameReader*); any other name gives null.
#pragma once

#include "core/FacilityFactory.h"

class VideoFrameReaderFactoryMac : public FacilityFactory {
 public:
  VideoFrameReaderFactoryMac();
  ~VideoFrameReaderFactoryMac() override;
  VideoFrameReaderFactoryMac(const VideoFrameReaderFactoryMac&) = delete;
  VideoFrameReaderFactoryMac& operator=(const VideoFrameReaderFactoryMac&) = delete;

  void* Create(const std::string& name) override;

 private:
  bool registered_ = false;
};
