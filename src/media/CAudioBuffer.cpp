/*
 * Holds interleaved stereo bytes between the packets that come in and the whole frames an encoder
 * takes out. Data enters through AddBuffer, or is written at Tail and counted by Commit, and
 * leaves from the front through Consume. These methods share m_nUsed, which stays between 0 and
 * twice m_nSize, and SetBufferSize must succeed before anything fits.
 */
#include "media/CAudioBuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "media/AudioBufferList.h"

CAudioBuffer::~CAudioBuffer() { std::free(m_pData); }

int CAudioBuffer::SetBufferSize(int n) {
  if (n <= 0) return -1;
  // The new block is obtained before the old one is freed, so a failure loses no held samples.
  auto* data = static_cast<uint8_t*>(std::calloc(2, static_cast<size_t>(n)));
  if (data == nullptr) return -1;
  std::free(m_pData);
  m_pData = data;
  m_nSize = n;
  m_nUsed = 0;
  return 0;
}

int CAudioBuffer::ChannelSamples(const AudioBufferList* list, int bytesPerSample, bool* uneven) {
  if (uneven != nullptr) *uneven = false;
  if (list == nullptr || list->BufferCount < AudioBufferList::kChannelBuffers ||
      bytesPerSample <= 0) {
    return -1;
  }
  const AudioBufferRecord& left = list->Buffers[0];
  const AudioBufferRecord& right = list->Buffers[1];
  if (left.Data == nullptr || right.Data == nullptr) return -1;
  if (uneven != nullptr) *uneven = left.ByteSize != right.ByteSize;
  // Buffers of 4096 and 4090 bytes with 4-byte samples give 1022: the shorter one counts and its
  // last 2 bytes are ignored.
  return static_cast<int>(std::min(left.ByteSize, right.ByteSize) /
                          static_cast<uint32_t>(bytesPerSample));
}

int CAudioBuffer::AddBuffer(const AudioBufferList* list, int first, int count, int bytesPerSample) {
  const int available = ChannelSamples(list, bytesPerSample, nullptr);
  // Comparing count with available - first avoids the int overflow that first + count could cause.
  if (available < 0 || first < 0 || count < 0 || first > available || count > available - first) {
    return -1;
  }
  const int64_t bytes = int64_t{count} * 2 * bytesPerSample;
  if (bytes > Room()) return -1;
  const auto* left = static_cast<const uint8_t*>(list->Buffers[0].Data) +
                     static_cast<size_t>(first) * bytesPerSample;
  const auto* right = static_cast<const uint8_t*>(list->Buffers[1].Data) +
                      static_cast<size_t>(first) * bytesPerSample;
  uint8_t* out = Tail();
  for (int i = 0; i < count; ++i) {
    std::memcpy(out, left, bytesPerSample);
    std::memcpy(out + bytesPerSample, right, bytesPerSample);
    out += 2 * bytesPerSample;
    left += bytesPerSample;
    right += bytesPerSample;
  }
  m_nUsed += static_cast<int32_t>(bytes);
  return 0;
}

void CAudioBuffer::Commit(int bytes) { m_nUsed += std::clamp(bytes, 0, Room()); }

void CAudioBuffer::Consume(int n) {
  n = std::clamp(n, 0, static_cast<int>(m_nUsed));
  // The two ranges can overlap, which memmove allows and memcpy does not.
  if (n < m_nUsed) std::memmove(m_pData, m_pData + n, static_cast<size_t>(m_nUsed - n));
  m_nUsed -= n;
}

void CAudioBuffer::ToPlanarFloat(const uint8_t* interleaved, int count, int bytesPerSample,
                                 float* left, float* right) {
  // Samples of 4 bytes are already floats and are copied unchanged; other sizes are read as 16-bit
  // integers, where -32768 becomes -1.0 and 16384 becomes 0.5.
  if (bytesPerSample == 4) {
    for (int i = 0; i < count; ++i) {
      std::memcpy(&left[i], interleaved + 8 * i, 4);
      std::memcpy(&right[i], interleaved + 8 * i + 4, 4);
    }
    return;
  }
  for (int i = 0; i < count; ++i) {
    int16_t l;
    int16_t r;
    std::memcpy(&l, interleaved + 4 * i, 2);
    std::memcpy(&r, interleaved + 4 * i + 2, 2);
    left[i] = static_cast<float>(l) / 32768.0f;
    right[i] = static_cast<float>(r) / 32768.0f;
  }
}
