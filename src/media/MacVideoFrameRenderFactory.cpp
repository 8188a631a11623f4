/*
 * One static object registers itself and makes a new renderer for each matching request.
 */
#include "media/MacVideoFrameRenderFactory.h"

#include "core/FacilityRegistry.h"
#include "media/VideoFrameRenderMac.h"

MacVideoFrameRenderFactory::MacVideoFrameRenderFactory() {
  registered_ = DefaultFacilityRegistry()->RegisterFactory(kVideoFrameRenderMacId,
                                                           kVideoFrameRenderMacName, this);
}

MacVideoFrameRenderFactory::~MacVideoFrameRenderFactory() {
  // After a refused registration there is no entry of its own to remove.
  if (registered_) {
    DefaultFacilityRegistry()->UnregisterFactory(kVideoFrameRenderMacId, kVideoFrameRenderMacName);
  }
}

void* MacVideoFrameRenderFactory::Create(const std::string& name) {
  if (name != kVideoFrameRenderMacName) return nullptr;
  // Converted to the base before becoming void*, because the receiver casts back to
  // VideoFrameRender and the two addresses may differ.
  return static_cast<VideoFrameRender*>(new VideoFrameRenderMac());
}

namespace {
MacVideoFrameRenderFactory g_mac_video_frame_render_factory;
}  // namespace
