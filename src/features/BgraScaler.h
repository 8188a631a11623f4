// Scales 32-bit BGRX pictures: halved by exact 2 × 2 averages while the picture
// is at least twice the size wanted, then scaled bilinearly the rest of the way (or
// enlarged bilinearly), the fourth byte coming out 255. Rows are blended by
// libyuv's row interpolation, columns by our own filter, whose weights add up:
// libyuv's packed 32-bit scaler weighs two pixels 127/128 in all (255 comes out as
// 253), and its plane box filter at ratios other than 2 and 4 loses one to a
// truncated reciprocal; both darken a flat desktop.
//
// Threading: one thread at a time per scaler; scalers on different threads are
// independent.
#pragma once

#include <cstdint>
#include <vector>

class BgraScaler {
 public:
  BgraScaler();
  ~BgraScaler() = default;
  BgraScaler(const BgraScaler&) = delete;
  BgraScaler& operator=(const BgraScaler&) = delete;

  // Scales the |srcWidth| × |srcHeight| picture at |src| (rows |srcPitch| bytes
  // apart) into |dstWidth| × |dstHeight| at |dst| (rows |dstPitch| apart). False,
  // logged once, for empty or oversized pictures or rows shorter than the width.
  bool Scale(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch,
             uint8_t* dst, int32_t dstWidth, int32_t dstHeight, int32_t dstPitch);

 private:
  // Two halving steps, one blended row and the column taps; kept between calls.
  std::vector<uint8_t> halves_;
  std::vector<uint8_t> row_;
  std::vector<int32_t> left_;
  std::vector<int16_t> weights_;
  bool failure_logged_ = false;
};
