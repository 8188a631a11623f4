#include "features/BgraScaler.h"

#include <libyuv/cpu_id.h>
#include <libyuv/planar_functions.h>

#include <algorithm>
#include <cstddef>

#include "base/Logging.h"
#include "features/BgraScaleRows.h"

namespace {

// A side longer than this is refused (libyuv's own limit).
constexpr int32_t kMaxScalerSide = 32768;

bool ScalerSizeFits(int32_t width, int32_t height, int32_t pitch) {
  return width > 0 && height > 0 && width <= kMaxScalerSide && height <= kMaxScalerSide &&
         pitch / 4 >= width;
}

// Where the filter samples, in 16.16 fixed point: shrinking keeps the centres of
// the output pixels on their place in the source; enlarging maps the end pixels
// onto each other.
struct Slope {
  int64_t start;
  int64_t step;
};

Slope SlopeOf(int32_t from, int32_t to) {
  if (to <= from) {
    const int64_t step = (int64_t{from} << 16) / to;
    return {step / 2 - 0x8000, step};
  }
  if (from > 1 && to > 1) return {0, (int64_t{from - 1} << 16) / (to - 1)};
  return {0, 0};
}

}  // namespace

BgraScaler::BgraScaler() {
  // libyuv detects the CPU on first use and stores it unguarded: settle it once,
  // before two scalers on different threads can race for it.
  [[maybe_unused]] static const int cpu_flags = libyuv::InitCpuFlags();
}

bool BgraScaler::Scale(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch,
                       uint8_t* dst, int32_t dstWidth, int32_t dstHeight, int32_t dstPitch) {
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
  // Exact 2 × 2 averages while the picture is at least twice the size wanted; the
  // bilinear filter then works under 2:1, where its two taps see every pixel.
  const uint8_t* plane = src;
  int32_t width = srcWidth;
  int32_t height = srcHeight;
  size_t pitch = static_cast<size_t>(srcPitch);
  const size_t half = static_cast<size_t>(srcWidth / 2) * static_cast<size_t>(srcHeight / 2) * 4;
  for (int step = 0; width >= 2 * dstWidth && height >= 2 * dstHeight && width % 2 == 0 &&
                     height % 2 == 0;
       ++step) {
    if (halves_.size() < 2 * half) halves_.resize(2 * half);
    uint8_t* next = halves_.data() + (step % 2) * half;
    const int32_t w = width / 2;
    for (int32_t y = 0; y < height / 2; ++y) {
      const uint8_t* top = plane + static_cast<size_t>(2 * y) * pitch;
      bgrascale::HalveRows(top, top + pitch, w, next + static_cast<size_t>(y) * w * 4,
                           bgrascale::Path::kBest);
    }
    plane = next;
    width = w;
    height /= 2;
    pitch = static_cast<size_t>(w) * 4;
  }

  // Column taps: a pair of neighbours inside the row and a weight in 128ths of
  // a step. A one-pixel-wide source is read from a row made two pixels wide.
  const Slope xs = SlopeOf(width, dstWidth);
  left_.resize(static_cast<size_t>(dstWidth));
  weights_.resize(static_cast<size_t>(dstWidth) * 4);
  for (int32_t j = 0; j < dstWidth; ++j) {
    const int64_t x = xs.start + j * xs.step;
    int32_t tap = static_cast<int32_t>(x >> 16);
    int16_t weight = static_cast<int16_t>((x & 0xFFFF) >> (16 - bgrascale::kWeightBits));
    if (width == 1) {
      tap = 0;
      weight = 0;
    } else if (tap >= width - 1) {
      tap = width - 2;
      weight = 1 << bgrascale::kWeightBits;
    }
    left_[static_cast<size_t>(j)] = tap;
    std::fill_n(weights_.begin() + static_cast<ptrdiff_t>(j) * 4, 4, weight);
  }
  const size_t row_bytes = static_cast<size_t>(std::max(width, 2)) * 4;
  if (row_.size() < row_bytes) row_.resize(row_bytes);

  const Slope ys = SlopeOf(height, dstHeight);
  for (int32_t i = 0; i < dstHeight; ++i) {
    const int64_t y = ys.start + i * ys.step;
    int32_t line = static_cast<int32_t>(y >> 16);
    int fraction = static_cast<int>((y >> 8) & 255);
    if (line >= height - 1) {
      line = height - 1;
      fraction = 0;
    }
    const uint8_t* row = plane + static_cast<size_t>(line) * pitch;
    if (fraction != 0) {
      libyuv::InterpolatePlane(row, 0, row + pitch, 0, row_.data(), 0, width * 4, 1, fraction);
      row = row_.data();
    }
    if (width == 1) {
      std::copy_n(row, 4, row_.data());
      std::copy_n(row_.data(), 4, row_.data() + 4);
      row = row_.data();
    }
    bgrascale::FilterColumns(row, left_.data(), weights_.data(), dstWidth,
                             dst + static_cast<size_t>(i) * static_cast<size_t>(dstPitch),
                             bgrascale::Path::kBest);
  }
  return true;
}
