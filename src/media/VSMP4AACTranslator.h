// Finds the first ADTS header of an AAC stream and builds the 2-byte
// AudioSpecificConfig of ISO/IEC 14496-3 from it (object type, sampling frequency
// index, channel configuration), as an MP4-style recording needs it.
//
//   ADTS header (7 bytes, 9 with CRC):
//     12 syncword 0xFFF | 1 id | 2 layer (00) | 1 protection_absent
//      2 profile | 4 sampling_frequency_index | 1 private | 3 channel_configuration | ...
//   AudioSpecificConfig: 5 object type (profile + 1) | 4 frequency index | 4 channels | 3 zero
//
// A plain object used on one thread: Init, SetInput, ParseHeader, Release. The input
// stays the caller's and must outlive ParseHeader.
#pragma once

#include <cstdint>

class VSMP4AACTranslator {
 public:
  static constexpr uint32_t kOutputBytes = 1024;

  void Init();
  void Release();
  void SetInput(const uint8_t* data, uint32_t length);
  // Finds the first header from the input's start; false, logged, without one.
  bool ParseHeader();

  const uint8_t* Output() const { return m_Output; }
  uint32_t OutputLength() const { return m_OutputLength; }
  uint32_t SampleRate() const { return m_SampleRate; }

  ~VSMP4AACTranslator() { Release(); }

 private:
  // Copies the next header (7 or 9 bytes) into |header| from the read position on;
  // its length, or 0 when the input ends first.
  uint32_t FindHeader(uint8_t* header);

  uint8_t* m_Output = nullptr;
  uint32_t m_OutputLength = 0;
  uint32_t m_SampleRate = 0;
  const uint8_t* m_Input = nullptr;
  uint32_t m_InputLength = 0;
  uint32_t m_ReadPosition = 0;
};
