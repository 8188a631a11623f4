// An audio frame as the audio readers and encoders emit it (packet type 1). The
// record and its data stay the sender's and are valid only during the emission.
#pragma once

#include <cstddef>
#include <cstdint>

struct AudioPacket {
  // Payload bytes; 0 for a silent packet (Data null).
  uint32_t Size = 0;
  // The frame's millisecond stamp.
  uint32_t TimeStemp = 0;
  void* Data = nullptr;
};

static_assert(sizeof(AudioPacket) == 16);
static_assert(offsetof(AudioPacket, Data) == 8);
