/*
 * Scans a byte stream for an ADTS header with a small state machine and repacks its fields into a
 * 2-byte AAC configuration. Init must come before SetInput, since it forgets the input, and before
 * ParseHeader, which needs the output buffer. A parse that fails leaves the earlier output and
 * sample rate as they were.
 */
#include "media/VSMP4AACTranslator.h"

#include <cstdlib>
#include <cstring>

#include "base/Logging.h"

namespace {

constexpr uint32_t kAacTranslatorRates[16] = {96000, 88200, 64000, 48000, 44100, 32000,
                                              24000, 22050, 16000, 12000, 11025, 8000,
                                              7350,  0,     0,     0};
constexpr uint32_t kAdtsHeaderWithCrc = 9;
constexpr uint32_t kAdtsHeaderPlain = 7;

}  // namespace

// Releasing first lets Init be called again without leaking the old buffer. A failed allocation
// shows up only in ParseHeader, which then answers false.
void VSMP4AACTranslator::Init() {
  Release();
  m_Output = static_cast<uint8_t*>(std::calloc(kOutputBytes, 1));
  m_OutputLength = 0;
  m_SampleRate = 0;
  m_Input = nullptr;
  m_InputLength = 0;
  m_ReadPosition = 0;
}

void VSMP4AACTranslator::Release() {
  std::free(m_Output);
  m_Output = nullptr;
  m_OutputLength = 0;
}

// Null data forces the length to 0, so the scan ends at once and never reads through the pointer.
void VSMP4AACTranslator::SetInput(const uint8_t* data, uint32_t length) {
  m_Input = data;
  m_InputLength = data != nullptr ? length : 0;
  m_ReadPosition = 0;
}

uint32_t VSMP4AACTranslator::FindHeader(uint8_t* header) {
  int state = 0;
  uint32_t stored = 0;
  uint32_t wanted = kAdtsHeaderPlain;
  uint32_t dropped = 0;
  uint32_t firstDropped = 0;
  auto drop = [&](uint32_t offset) {
    if (dropped++ == 0) firstDropped = offset;
  };
  while (m_ReadPosition < m_InputLength) {
    const uint32_t offset = m_ReadPosition++;
    const uint8_t b = m_Input[offset];
    if (state == 0) {
      if (b == 0xFF) {
        header[0] = b;
        stored = 1;
        state = 1;
      } else {
        drop(offset);
      }
    } else if (state == 1) {
      // The mask skips the id bit (0x08) and protection_absent (0x01): 0xF1 and 0xF9 pass with a
      // 7-byte header, 0xF0 with 9 bytes.
      if ((b & 0xF6) == 0xF0) {
        header[1] = b;
        stored = 2;
        wanted = (b & 0x01) != 0 ? kAdtsHeaderPlain : kAdtsHeaderWithCrc;
        state = 2;
      } else {
        drop(offset - 1);
        // This 0xFF may itself start the syncword, so the state stays 1: in FF FF F1 the first
        // byte is dropped and the header starts at the second.
        if (b == 0xFF) {
          header[0] = b;
        } else {
          drop(offset);
          state = 0;
        }
      }
    } else {
      header[stored++] = b;
      if (stored == wanted) {
        if (dropped > 0) {
          LOG(LS_INFO) << "Warning: dropped " << dropped << " input bytes at offset:" << firstDropped;
        }
        return stored;
      }
    }
  }
  return 0;
}

bool VSMP4AACTranslator::ParseHeader() {
  if (m_Output == nullptr) {
    LOG(LS_ERROR) << "ParseHeader: the translator has no output buffer (no Init)";
    return false;
  }
  // The scan starts at 0 whatever the read position, which is put back afterwards.
  const uint32_t saved = m_ReadPosition;
  m_ReadPosition = 0;
  uint8_t header[kAdtsHeaderWithCrc] = {};
  const uint32_t length = FindHeader(header);
  m_ReadPosition = saved;
  if (length == 0) {
    LOG(LS_ERROR) << "Get AAC adts first header error!!!";
    return false;
  }
  const uint32_t profile = header[2] >> 6;
  const uint32_t frequencyIndex = (header[2] >> 2) & 0x0F;
  const uint32_t channels = ((header[2] & 0x01u) << 2) | (header[3] >> 6);
  m_SampleRate = kAacTranslatorRates[frequencyIndex];
  uint32_t index = 15;
  for (uint32_t i = 0; i < 16; ++i) {
    if (kAacTranslatorRates[i] == m_SampleRate) {
      index = i;
      break;
    }
  }
  // Header bytes FF F1 50 80 give profile 1, index 4 (44100 Hz) and 2 channels. The output is then
  // (2 << 3) | 2 = 0x12 and (0 << 7) | (2 << 3) = 0x10.
  m_Output[0] = static_cast<uint8_t>(((profile + 1) << 3) | (index >> 1));
  m_Output[1] = static_cast<uint8_t>(((index & 1) << 7) | (channels << 3));
  m_OutputLength = 2;
  return true;
}
