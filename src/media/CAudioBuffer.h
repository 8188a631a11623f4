// The audio encoders' sample FIFO: interleaved stereo samples (left, right, left,
// ...) of one sample size (4-byte float or 2-byte integer), room for two frames.
// The data block holds 2 × m_nSize bytes, m_nSize being the encoder's frame bytes;
// an encoder takes each whole frame as soon as it is held, so appending in pieces
// of at most the free room never overflows.
//
// Threading: a plain record of one encoder, used on the thread that encodes.
#pragma once

#include <cstdint>

struct AudioBufferList;

struct CAudioBuffer {
  CAudioBuffer() = default;
  ~CAudioBuffer();
  CAudioBuffer(const CAudioBuffer&) = delete;
  CAudioBuffer& operator=(const CAudioBuffer&) = delete;

  // Makes a zeroed block of 2 × |n| bytes and empties the buffer; 0, or -1 when the
  // block cannot be had or |n| is not positive (the buffer is then unchanged).
  int SetBufferSize(int n);

  // Channel samples the list's two channel buffers carry: the shorter buffer's
  // whole samples of |bytesPerSample|. -1 when the list is null, names fewer than
  // two buffers or a buffer without data. |uneven| (may be null) is set when the two
  // buffers differ in size.
  static int ChannelSamples(const AudioBufferList* list, int bytesPerSample, bool* uneven);

  // Appends channel samples [first, first + count) of the list's two buffers,
  // interleaved sample by sample. 0; -1 with nothing changed when they do not fit
  // or lie outside either buffer.
  int AddBuffer(const AudioBufferList* list, int first, int count, int bytesPerSample);

  // Where the next bytes go, and how many fit; Commit counts bytes written there.
  uint8_t* Tail() { return m_pData + m_nUsed; }
  int Room() const { return 2 * m_nSize - m_nUsed; }
  void Commit(int bytes);

  // Drops the first |n| bytes, moving the rest to the front.
  void Consume(int n);
  void Clear() { m_nUsed = 0; }

  // Splits |count| interleaved stereo samples into two planes of floats in ±1.0
  // (16-bit integers are divided by 32768).
  static void ToPlanarFloat(const uint8_t* interleaved, int count, int bytesPerSample, float* left,
                            float* right);

  int32_t m_nSize = 0;
  int32_t m_nUsed = 0;
  uint8_t* m_pData = nullptr;
  // The stamp of the first held sample.
  uint32_t m_nTimeStamp = 0;
};
