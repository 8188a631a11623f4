// Scales 32-bit BGRX pictures with libswscale, keeping one context for the sizes
// last used. The area filter: averaging when it shrinks (the usual case: a large
// screen into the video size), bilinear when it enlarges, in about half the time
// of the bilinear filter; the fast bilinear one shifts edges by a pixel.
//
// Threading: one thread at a time.
#pragma once

#include <cstdint>

struct SwsContext;

class BgraScaler {
 public:
  BgraScaler() = default;
  ~BgraScaler();
  BgraScaler(const BgraScaler&) = delete;
  BgraScaler& operator=(const BgraScaler&) = delete;

  // Scales the |srcWidth| × |srcHeight| picture at |src| (rows |srcPitch| bytes
  // apart) into |dstWidth| × |dstHeight| at |dst| (rows |dstPitch| apart). False,
  // logged once, when libswscale refuses the sizes.
  bool Scale(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch,
             uint8_t* dst, int32_t dstWidth, int32_t dstHeight, int32_t dstPitch);

 private:
  SwsContext* context_ = nullptr;
  bool failure_logged_ = false;
};
