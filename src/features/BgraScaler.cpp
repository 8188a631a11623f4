#include "features/BgraScaler.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include "base/Logging.h"

BgraScaler::~BgraScaler() { sws_freeContext(context_); }

bool BgraScaler::Scale(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch,
                       uint8_t* dst, int32_t dstWidth, int32_t dstHeight, int32_t dstPitch) {
  // The fourth byte is no alpha: BGR0 keeps swscale from working on it.
  context_ = sws_getCachedContext(context_, srcWidth, srcHeight, AV_PIX_FMT_BGR0, dstWidth,
                                  dstHeight, AV_PIX_FMT_BGR0, SWS_AREA, nullptr, nullptr,
                                  nullptr);
  if (context_ == nullptr) {
    if (!failure_logged_) {
      failure_logged_ = true;
      LOG(LS_ERROR) << "BgraScaler: libswscale refuses " << srcWidth << "x" << srcHeight << " to "
                    << dstWidth << "x" << dstHeight;
    }
    return false;
  }
  const uint8_t* const src_planes[1] = {src};
  const int src_strides[1] = {srcPitch};
  uint8_t* const dst_planes[1] = {dst};
  const int dst_strides[1] = {dstPitch};
  return sws_scale(context_, src_planes, src_strides, 0, srcHeight, dst_planes, dst_strides) ==
         dstHeight;
}
