// The NV12 variant of the default filter (facility "VSP_Filter_IPPNV12"): it
// converts into an I420 picture of its own (m_I420Frame, output size), then copies
// the Y plane into the destination's first plane and interleaves Cb and Cr (Cb at
// even bytes) into its second, both with the row step output width. The
// destination is two plane addresses (Y, CbCr); without one nothing is copied and
// the frame-done token still goes out.
//
// Threading: as VSPVideoFilterIpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/VSPVideoFilterIpp.h"

inline constexpr char kVSPFilterIppNV12Name[] = "VSP_Filter_IPPNV12";

class VSPVideoFilterIppNV12 : public VSPVideoFilterIpp {
 public:
  VSPVideoFilterIppNV12() = default;
  ~VSPVideoFilterIppNV12() override;

  bool SetConfig(tVideoConfig* config) override;
  int Process(int bitsPerPixel, const void* source, void* planes) override;
  bool Reconfigure(tVideoConfig* config) override;

 private:
  // Sizes m_I420Frame for the applied output size.
  void SizeI420Frame();

  uint8_t* m_I420Frame = nullptr;
  size_t i420_size_ = 0;
};
