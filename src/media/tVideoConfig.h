// The video configuration record (80 bytes): passed by pointer and copied whole by
// every stage that keeps it. The streaming gate sends types 1 (first time), 3 (scale
// change) and 4 (key frames); the video reader sends 8 (row pitch changed); 0 is the
// initial record.
#pragma once

#include <cstddef>
#include <cstdint>

// Bits of tVideoConfig::Type.
enum tVideoConfigType : uint32_t {
  // Create (or re-create) the encoder at the output size.
  kVideoConfigCreate = 1,
  // Release the encoder first.
  kVideoConfigRelease = 2,
  // The next picture of every slice is a key frame.
  kVideoConfigKeyFrame = 4,
  // Only RowPitch is meaningful: the encoder holds the record back and hands it to
  // its filter with the next frame whose packet type carries a mark (VSPacketType.h).
  kVideoConfigRowPitch = 8,
};

// The largest picture side a stage accepts: the sizes come from the peer through
// the feature, and a stage multiplies them into buffer sizes.
inline constexpr uint32_t kVideoConfigMaxSide = 8192;

struct tVideoConfig {
  // The captured frame that enters the filter.
  uint32_t SrcWidth = 0;
  uint32_t SrcHeight = 0;
  // 16, 24 or 32; the pipeline captures 32.
  uint32_t SrcBitsPerPixel = 0;
  // The encoded picture; both even.
  uint32_t OutWidth = 0;
  uint32_t OutHeight = 0;
  uint32_t Reserved1 = 0;
  uint32_t Reserved2 = 0;
  // Size of the frames in InputBuffer; 0 when there is none.
  uint32_t CurWidth = 0;
  uint32_t CurHeight = 0;
  uint32_t Reserved3 = 0;
  // Source size divided by output size: 1.0, 1.5 or 2.0.
  float Scale = 0;
  // tVideoConfigType bits.
  uint32_t Type = 0;
  // When the output size equals the current size, an input picture buffer the
  // encoder may take over; null otherwise.
  void* InputBuffer = nullptr;
  // VBV maximum bit rate and buffer size for the whole picture, divided among the
  // slices by the encoder; 0 picks the encoder's defaults.
  uint32_t MaxBitRate = 0;
  uint32_t BufferSize = 0;
  uint32_t Reserved4[2] = {};
  // Bytes per source row (type 8).
  uint32_t RowPitch = 0;
  uint32_t Reserved5 = 0;

  // Source and output sizes are at most kVideoConfigMaxSide.
  bool SizesInRange() const {
    return SrcWidth <= kVideoConfigMaxSide && SrcHeight <= kVideoConfigMaxSide &&
           OutWidth <= kVideoConfigMaxSide && OutHeight <= kVideoConfigMaxSide;
  }
};

static_assert(sizeof(tVideoConfig) == 80);
static_assert(offsetof(tVideoConfig, Scale) == 40);
static_assert(offsetof(tVideoConfig, Type) == 44);
static_assert(offsetof(tVideoConfig, InputBuffer) == 48);
static_assert(offsetof(tVideoConfig, MaxBitRate) == 56);
static_assert(offsetof(tVideoConfig, RowPitch) == 72);
