// The audio setting for the receiver (8 bytes). Kept in host order; the streaming
// gate swaps all three fields to big-endian before it sends them.
#pragma once

#include <cstddef>
#include <cstdint>

struct tAudioClientSetting {
  uint32_t SampleRate = 0;
  uint16_t BitsPerSample = 0;
  // Samples per channel in one frame.
  uint16_t FrameSize = 0;
};

static_assert(sizeof(tAudioClientSetting) == 8);
static_assert(offsetof(tAudioClientSetting, BitsPerSample) == 4);
static_assert(offsetof(tAudioClientSetting, FrameSize) == 6);
