// The 7-byte ADTS header that precedes each AAC frame on the audio channel (MPEG-2
// id, layer 0, no CRC, one raw data block, buffer fullness 0x7FF: variable rate).
//
//   bits  12 syncword 0xFFF | 1 id (1: MPEG-2) | 2 layer (0) | 1 protection absent (1)
//          2 profile (object type - 1) | 4 sampling frequency index | 1 private (0)
//          3 channel configuration | 1 original | 1 home | 1 copyright id | 1 copyright start
//         13 frame length (header included) | 11 buffer fullness | 2 raw data blocks - 1
#pragma once

#include <cstdint>

inline constexpr int kAdtsHeaderBytes = 7;
// The largest frame length the 13-bit field holds, header included.
inline constexpr int kAdtsMaxFrameBytes = 8191;
// MPEG-4 audio object type of AAC low complexity.
inline constexpr int kAacObjectTypeLC = 2;

// The sampling frequency index of |sampleRate|, or -1 when ADTS has none for it.
int AdtsSampleRateIndex(int sampleRate);

// Writes the header of an AAC-LC frame of |payloadBytes| bytes into |out|; false
// (nothing written) when the rate has no index, the channel count is not 1-7 or the
// frame would not fit the length field.
bool WriteAdtsHeader(uint8_t* out, int sampleRate, int channels, int payloadBytes);
