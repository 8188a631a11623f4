#include "features/BgraScaler.h"

#include <libyuv/cpu_id.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>

#include "base/Logging.h"

namespace {

// A side longer than this is refused (libyuv's own limit).
constexpr int32_t kMaxScalerSide = 32768;

bool ScalerSizeFits(int32_t width, int32_t height, int32_t pitch) {
  return width > 0 && height > 0 && width <= kMaxScalerSide && height <= kMaxScalerSide &&
         pitch / 4 >= width;
}

}  // namespace

BgraScaler::BgraScaler() {
  // libyuv detects the CPU on first use and stores it unguarded: settle it once,
  // before two scalers on different threads can race for it.
  [[maybe_unused]] static const int cpu_flags = libyuv::InitCpuFlags();
}

bool BgraScaler::Scale(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch,
                       uint8_t* dst, int32_t dstWidth, int32_t dstHeight, int32_t dstPitch) {
  // libyuv reads a negative height as "flip": sizes are checked here.
  if (src == nullptr || dst == nullptr || !ScalerSizeFits(srcWidth, srcHeight, srcPitch) ||
      !ScalerSizeFits(dstWidth, dstHeight, dstPitch)) {
    if (!failure_logged_) {
      failure_logged_ = true;
      LOG(LS_ERROR) << "BgraScaler: cannot scale " << srcWidth << "x" << srcHeight << " (pitch "
                    << srcPitch << ") to " << dstWidth << "x" << dstHeight << " (pitch "
                    << dstPitch << ")";
    }
    return false;
  }
  const size_t src_plane = static_cast<size_t>(srcWidth) * static_cast<size_t>(srcHeight);
  const size_t dst_plane = static_cast<size_t>(dstWidth) * static_cast<size_t>(dstHeight);
  // Source planes, destination planes, and two halves for the halving steps.
  const size_t half = src_plane / 4;
  const size_t need = 3 * (src_plane + dst_plane) + 2 * half;
  if (planes_.size() < need) planes_.resize(need);
  uint8_t* in[3];
  uint8_t* out[3];
  for (size_t i = 0; i < 3; ++i) {
    in[i] = planes_.data() + i * src_plane;
    out[i] = planes_.data() + 3 * src_plane + i * dst_plane;
  }
  uint8_t* const halves[2] = {planes_.data() + 3 * (src_plane + dst_plane),
                              planes_.data() + 3 * (src_plane + dst_plane) + half};
  libyuv::SplitARGBPlane(src, srcPitch, in[0], srcWidth, in[1], srcWidth, in[2], srcWidth,
                         nullptr, 0, srcWidth, srcHeight);
  for (size_t i = 0; i < 3; ++i) {
    // Exact 2 × 2 averages while the plane is at least twice the size wanted (its
    // box filter at other ratios divides by a truncated reciprocal and darkens by
    // one), then bilinear for the rest of the way, under 2:1, where its two taps
    // still see every source pixel.
    const uint8_t* plane = in[i];
    int32_t width = srcWidth;
    int32_t height = srcHeight;
    for (int step = 0; width >= 2 * dstWidth && height >= 2 * dstHeight && width % 2 == 0 &&
                       height % 2 == 0;
         ++step) {
      uint8_t* next = halves[step % 2];
      libyuv::ScalePlane(plane, width, width, height, next, width / 2, width / 2, height / 2,
                         libyuv::kFilterBox);
      plane = next;
      width /= 2;
      height /= 2;
    }
    libyuv::ScalePlane(plane, width, width, height, out[i], dstWidth, dstWidth, dstHeight,
                       libyuv::kFilterBilinear);
  }
  libyuv::MergeARGBPlane(out[0], dstWidth, out[1], dstWidth, out[2], dstWidth, nullptr, 0, dst,
                         dstPitch, dstWidth, dstHeight);
  return true;
}
