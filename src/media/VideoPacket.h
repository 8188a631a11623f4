// An encoded video slice as the video encoders emit it on output 1. The record and
// its payload stay the sender's and are valid only during the emission.
#pragma once

#include <cstddef>
#include <cstdint>

struct VideoPacket {
  // 0 to 3.
  uint32_t SliceIndex = 0;
  // Payload bytes.
  uint32_t Size = 0;
  void* Data = nullptr;
  // 1 for a key picture, else 0.
  uint64_t KeyFlag = 0;
};

static_assert(sizeof(VideoPacket) == 24);
static_assert(offsetof(VideoPacket, Data) == 8);
static_assert(offsetof(VideoPacket, KeyFlag) == 16);
