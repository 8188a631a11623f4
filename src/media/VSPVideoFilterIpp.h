// The default video filter (facility "VSP_Filter_IPP"): scales a captured frame
// (32-bit BGRA, 24-bit BGR or 16-bit BGR 5:6:5) when the pipeline asks for a
// smaller picture and converts it to I420 straight into the encoder's input
// picture, whose plane array (Y, Cb, Cr) comes with every Process call.
//
// Process (bits per pixel 16, 24, else 32):
//   - scale factor exactly 1.0: convert the source directly (row step = source
//     width × bytes per pixel), then send the frame-done token on output 2;
//   - otherwise (NaN included): libswscale resizes (bilinear) the whole source
//     into m_ScaledFrame at the output size, and the token goes out as soon as the
//     source has been read: after the resize for 32 and 24 bits; for 16 bits the
//     source is first widened to BGR into m_BGRFrame, the token goes out, then
//     m_BGRFrame is resized. libswscale reads past a row's end, so the last rows
//     go in from a copy with room after it: nothing past the source frame is read.
//     The scaled frame is then converted. libswscale writes
//     it as three planes (G, B, R): the same pixels as a packed resize, at a
//     fraction of the cost of packing them.
// The converted region is the output size, cut to the source size when the factor
// is 1.0. The conversions (VSColorConvert.h) leave an odd last row or column as it
// was. With no plane array (the encoder has no picture yet) nothing is converted
// and the token still goes out.
//
// Configuration: SetConfig (first) and Reconfigure (later) take the whole record.
// A row-pitch notice (type 8, whose sizes are 0) is no configuration for this
// filter and is ignored. A record whose sizes exceed kVideoConfigMaxSide is
// ignored (logged). m_ScaledFrame (output × 4 bytes) and m_BGRFrame (source × 3)
// grow when a configuration needs more, and never shrink.
//
// Threading: none of its own; every call comes from the owning encoder's worker
// thread, one at a time (construction and destruction from its owner).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/VSColorConvert.h"
#include "media/VSPFilter.h"

struct SwsContext;

inline constexpr char kVSPFilterIppName[] = "VSP_Filter_IPP";

class VSPVideoFilterIpp : public VSPFilter {
 public:
  VSPVideoFilterIpp();
  ~VSPVideoFilterIpp() override;

  bool SetConfig(tVideoConfig* config) override;
  int Process(int bitsPerPixel, const void* source, void* planes) override;
  // The planes come with every Process: accepted and ignored.
  int SetOutputBuffer(void* planes) override { return 0; }
  bool Reconfigure(tVideoConfig* config) override;

 protected:
  // The configuration procedure shared by SetConfig and Reconfigure: stores the
  // record, sizes the buffers, the steps and the rectangles. False (nothing
  // changed) for a record whose sizes are out of range.
  bool ApplyConfig(const tVideoConfig& config);
  // Process into the three planes |planes| (null: convert nothing), reading rows
  // |srcStep| bytes apart when the factor is 1.0 (|allowScale| false: never scale).
  void ProcessInto(int bitsPerPixel, const uint8_t* source, uint8_t* const* planes, int srcStep,
                   bool allowScale);
  // Bytes per source pixel for |bitsPerPixel| as Process reads it.
  static int SourceBytesPerPixel(int bitsPerPixel);
  // The frame-done token on output 2.
  void EmitFrameDone();

  // Source and output sizes (width, height) and rectangles (x, y, width, height).
  int m_IppSrcSize[2] = {};
  int m_IppDstSize[2] = {};
  int m_IppSrcRect[4] = {};
  int m_IppDstRect[4] = {};
  // libswscale's resize state, in place of a resize work buffer.
  SwsContext* m_ResizeContext = nullptr;
  uint8_t* m_ScaledFrame = nullptr;
  size_t m_ScaledFrameSize = 0;
  uint8_t* m_BGRFrame = nullptr;
  size_t m_BGRFrameSize = 0;
  // The last rows of the frame being resized, with room after them for
  // libswscale's reads past a row's end.
  std::vector<uint8_t> m_TailRows;
  // Row steps of the destination planes: output width, half of it, half of it.
  int m_DstStep[3] = {};
  bool m_bBuffersAllocated = false;

 private:
  // Resizes the whole source (BGRA, or BGR for 24 and widened 16 bits) into
  // m_ScaledFrame at the output size, as three planes G, B, R; false when
  // libswscale refuses the sizes.
  bool Resize(VSPackedFormat format, const uint8_t* source, int srcStep);
  // Converts the scaled frame into |planes|.
  void ConvertScaled(uint8_t* const* planes);
  VSI420Planes DestinationOf(uint8_t* const* planes) const;
  bool EnsureBuffer(uint8_t** buffer, size_t* size, size_t needed);
  void Convert(VSPackedFormat format, const uint8_t* source, int srcStep, int width, int height,
               uint8_t* const* planes);

  bool range_logged_ = false;
  bool resize_logged_ = false;
};
