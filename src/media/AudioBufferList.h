// What a non-silent AudioPacket's Data points to: the platform reader's buffer list,
// one buffer per channel (non-interleaved), left first.
//
//   offset 0   uint32 BufferCount, padded to 8 bytes
//   offset 8   BufferCount records of 16 bytes:
//                uint32 Channels (1), uint32 ByteSize, pointer Data
//
// A reader may list more buffers than two; the audio path reads the first two
// records only, so the record holds room for those.
#pragma once

#include <cstddef>
#include <cstdint>

struct AudioBufferRecord {
  uint32_t Channels = 0;
  uint32_t ByteSize = 0;
  void* Data = nullptr;
};

struct AudioBufferList {
  static constexpr uint32_t kChannelBuffers = 2;

  uint32_t BufferCount = 0;
  AudioBufferRecord Buffers[kChannelBuffers];
};

static_assert(sizeof(AudioBufferRecord) == 16);
static_assert(offsetof(AudioBufferList, Buffers) == 8);
static_assert(sizeof(AudioBufferList) == 8 + 2 * 16);

// Bytes per sample of a reader's PCM format: 0 is 32-bit float, any other value
// 16-bit integer (BitsPerSample may say otherwise; PCMFormat decides).
inline constexpr int AudioBytesPerSample(int32_t pcmFormat) { return pcmFormat == 0 ? 4 : 2; }
