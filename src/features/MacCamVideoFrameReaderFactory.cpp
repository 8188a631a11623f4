/*
 * Ties the camera reader to the facility registry through one static object that undoes at
 * destruction only a registration that succeeded.
 */
#include "features/MacCamVideoFrameReaderFactory.h"

#include "core/FacilityRegistry.h"
#include "features/MacCamVideoFrameReader.h"

MacCamVideoFrameReaderFactory::MacCamVideoFrameReaderFactory() {
  registered_ = DefaultFacilityRegistry()->RegisterFactory(kVideoFrameReaderCamMacName, this);
}

MacCamVideoFrameReaderFactory::~MacCamVideoFrameReaderFactory() {
  if (registered_) DefaultFacilityRegistry()->UnregisterFactory(kVideoFrameReaderCamMacName);
}

void* MacCamVideoFrameReaderFactory::Create(const std::string& name) {
  if (name != kVideoFrameReaderCamMacName) return nullptr;
  // Cast before the conversion to void*, because callers cast back to this base.
  return static_cast<VideoFrameReader*>(new MacCamVideoFrameReader());
}

namespace {
MacCamVideoFrameReaderFactory g_mac_cam_video_frame_reader_factory;
}  // namespace
