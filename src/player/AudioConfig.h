// An audio configuration record: codec and PCM layout of one audio stream.
#pragma once

#include <cstdint>

struct AudioConfig {
  int32_t CodecID = 0;
  int32_t SamplesPerSec = 0;
  int32_t BitsPerSample = 0;
  int32_t Channels = 0;
  int32_t BlockAlign = 0;
  int32_t FrameSize = 0;
  int32_t PCMFormat = 0;
};
