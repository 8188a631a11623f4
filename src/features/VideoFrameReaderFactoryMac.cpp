/*
 * Ties the reader's registered name to the life of one static object; the name is given back only
 * if this object's registration succeeded.
 */
#include "features/VideoFrameReaderFactoryMac.h"

#include "core/FacilityRegistry.h"
#include "features/VideoFrameReaderCG.h"

VideoFrameReaderFactoryMac::VideoFrameReaderFactoryMac() {
  registered_ = DefaultFacilityRegistry()->RegisterFactory(kVideoFrameReaderDesktopName, this);
}

VideoFrameReaderFactoryMac::~VideoFrameReaderFactoryMac() {
  if (registered_) DefaultFacilityRegistry()->UnregisterFactory(kVideoFrameReaderDesktopName);
}

void* VideoFrameReaderFactoryMac::Create(const std::string& name) {
  if (name != kVideoFrameReaderDesktopName) return nullptr;
  // Cast before the pointer becomes void*, so that the caller's cast back to VideoFrameReader* is
  // valid.
  return static_cast<VideoFrameReader*>(new VideoFrameReaderCG());
}

namespace {
VideoFrameReaderFactoryMac g_video_frame_reader_factory_mac;
}  // namespace
