/*
 * Packs the ADTS fields into seven bytes, after looking up the rate's index and checking the
 * ranges, so that a refused call leaves the buffer untouched.
 */
#include "media/AdtsHeader.h"

namespace {

// A rate's position is its index in the header, so the order must not change: 44100 gives 4.
constexpr int kAdtsRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                              22050, 16000, 12000, 11025, 8000,  7350};

}  // namespace

int AdtsSampleRateIndex(int sampleRate) {
  for (int i = 0; i < static_cast<int>(sizeof(kAdtsRates) / sizeof(kAdtsRates[0])); ++i) {
    if (kAdtsRates[i] == sampleRate) return i;
  }
  return -1;
}

bool WriteAdtsHeader(uint8_t* out, int sampleRate, int channels, int payloadBytes) {
  const int index = AdtsSampleRateIndex(sampleRate);
  if (index < 0 || channels < 1 || channels > 7 || payloadBytes < 0 ||
      payloadBytes > kAdtsMaxFrameBytes - kAdtsHeaderBytes) {
    return false;
  }
  // For 44100 Hz, 2 channels and 200 payload bytes, index is 4 and length 207, and the bytes come
  // out as FF F9 50 80 19 FF FC.
  const unsigned length = static_cast<unsigned>(payloadBytes + kAdtsHeaderBytes);
  constexpr unsigned kFullness = 0x7FF;
  constexpr unsigned kProfile = kAacObjectTypeLC - 1;
  out[0] = 0xFF;
  out[1] = 0xF0 | (1u << 3) | 1u;  // MPEG-2, layer 0, no CRC
  out[2] = static_cast<uint8_t>((kProfile << 6) | (static_cast<unsigned>(index) << 2) |
                                ((static_cast<unsigned>(channels) >> 2) & 1u));
  out[3] =
      static_cast<uint8_t>(((static_cast<unsigned>(channels) & 3u) << 6) | ((length >> 11) & 3u));
  out[4] = static_cast<uint8_t>((length >> 3) & 0xFFu);
  out[5] = static_cast<uint8_t>(((length & 7u) << 5) | ((kFullness >> 6) & 0x1Fu));
  out[6] = static_cast<uint8_t>((kFullness & 0x3Fu) << 2);
  return true;
}
