// The encoders' sample FIFO and the ADTS header.
#include "media/CAudioBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "media/AdtsHeader.h"
#include "media/AudioBufferList.h"

namespace {

// Checks the encoders' sample FIFO and the header writer for ADTS frames. Two helpers frame the
// FIFO tests: one wraps a pair of vectors as a planar two-channel list, the other copies out the
// bytes the FIFO holds as typed samples. Data goes in through AddBuffer, comes out interleaved,
// and leaves through Consume, with m_nUsed counting the bytes in between. The list only points
// into the vectors, so they must outlive it and must not be resized.
template <class T>
AudioBufferList TwoChannels(std::vector<T>& left, std::vector<T>& right) {
  AudioBufferList list;
  list.BufferCount = 2;
  list.Buffers[0] = {1, static_cast<uint32_t>(left.size() * sizeof(T)), left.data()};
  list.Buffers[1] = {1, static_cast<uint32_t>(right.size() * sizeof(T)), right.data()};
  return list;
}

// Reads from m_pData, so whatever is held must start there. m_nUsed has to be a multiple of
// sizeof(T): the vector's length is rounded down, but the copy takes all the bytes.
template <class T>
std::vector<T> Held(const CAudioBuffer& buffer) {
  std::vector<T> values(static_cast<size_t>(buffer.m_nUsed) / sizeof(T));
  std::memcpy(values.data(), buffer.m_pData, static_cast<size_t>(buffer.m_nUsed));
  return values;
}

TEST(CAudioBufferTest, InterleavesFloatAndSixteenBitSamplesBySampleSize) {
  CAudioBuffer floats;
  ASSERT_EQ(floats.SetBufferSize(64), 0);
  std::vector<float> fl{1, 2, 3, 4};
  std::vector<float> fr{-1, -2, -3, -4};
  AudioBufferList list = TwoChannels(fl, fr);
  // Starting at sample 1 and taking 2 skips the leading 1/-1 pair and leaves out 4/-4, so the
  // start and the count are both in samples per channel, not bytes.
  ASSERT_EQ(floats.AddBuffer(&list, 1, 2, 4), 0);
  EXPECT_EQ(Held<float>(floats), (std::vector<float>{2, -2, 3, -3}));

  CAudioBuffer shorts;
  ASSERT_EQ(shorts.SetBufferSize(64), 0);
  std::vector<int16_t> sl{1, 2, 3};
  std::vector<int16_t> sr{-1, -2, -3};
  list = TwoChannels(sl, sr);
  ASSERT_EQ(CAudioBuffer::ChannelSamples(&list, 2, nullptr), 3);
  ASSERT_EQ(shorts.AddBuffer(&list, 0, 3, 2), 0);
  EXPECT_EQ(Held<int16_t>(shorts), (std::vector<int16_t>{1, -1, 2, -2, 3, -3}));
}

TEST(CAudioBufferTest, ChecksTheListAndBothSizes) {
  std::vector<float> left(10, 0.5f);
  std::vector<float> right(7, -0.5f);
  AudioBufferList list = TwoChannels(left, right);
  bool uneven = false;
  // The shorter channel bounds the samples.
  EXPECT_EQ(CAudioBuffer::ChannelSamples(&list, 4, &uneven), 7);
  EXPECT_TRUE(uneven);
  // Partial samples do not count.
  list.Buffers[1].ByteSize = 7 * 4 + 3;
  // 31 bytes divided by 4 gives 7 whole samples; the 3 spare bytes are dropped.
  EXPECT_EQ(CAudioBuffer::ChannelSamples(&list, 4, nullptr), 7);

  CAudioBuffer buffer;
  ASSERT_EQ(buffer.SetBufferSize(64), 0);
  // Samples 5 to 7 exist on the left, which has 10, but the right ends at sample 6.
  EXPECT_EQ(buffer.AddBuffer(&list, 5, 3, 4), -1);  // past the right channel
  list.BufferCount = 1;
  EXPECT_EQ(CAudioBuffer::ChannelSamples(&list, 4, nullptr), -1);
  EXPECT_EQ(buffer.AddBuffer(&list, 0, 1, 4), -1);
  list.BufferCount = 2;
  list.Buffers[0].Data = nullptr;
  EXPECT_EQ(CAudioBuffer::ChannelSamples(&list, 4, nullptr), -1);
  EXPECT_EQ(CAudioBuffer::ChannelSamples(nullptr, 4, nullptr), -1);
  EXPECT_EQ(buffer.m_nUsed, 0);
}

TEST(CAudioBufferTest, HoldsTwoFramesAndConsumesFromTheFront) {
  CAudioBuffer buffer;
  EXPECT_EQ(buffer.SetBufferSize(0), -1);
  ASSERT_EQ(buffer.SetBufferSize(16), 0);  // two frames of two stereo floats
  // Room is twice the size that was set: 2 * 16 = 32 bytes.
  EXPECT_EQ(buffer.Room(), 32);
  std::vector<float> left{1, 2, 3, 4, 5};
  std::vector<float> right{-1, -2, -3, -4, -5};
  AudioBufferList list = TwoChannels(left, right);
  // Five samples are 40 bytes: they do not fit, and nothing changes.
  EXPECT_EQ(buffer.AddBuffer(&list, 0, 5, 4), -1);
  EXPECT_EQ(buffer.m_nUsed, 0);
  // Four samples of two 4-byte channels are 32 bytes, so an exact fit is accepted.
  ASSERT_EQ(buffer.AddBuffer(&list, 0, 4, 4), 0);
  EXPECT_EQ(buffer.Room(), 0);
  // Dropping 16 bytes removes the first two stereo pairs; the rest must then be readable from the
  // start of the storage.
  buffer.Consume(16);
  EXPECT_EQ(Held<float>(buffer), (std::vector<float>{3, -3, 4, -4}));
  // Asking for more than the 16 bytes held empties the buffer rather than making the count
  // negative.
  buffer.Consume(100);
  EXPECT_EQ(buffer.m_nUsed, 0);
}

TEST(CAudioBufferTest, PlanarFloatsAreInPlusMinusOne) {
  const std::vector<int16_t> shorts{-32768, 16384, 0, 32767};
  float left[2];
  float right[2];
  // Two stereo pairs go in, so left gets -32768 and 0, right 16384 and 32767. Dividing by 32768
  // gives exactly -1 and 0.5, while 32767 falls just short of 1, hence the tolerance.
  CAudioBuffer::ToPlanarFloat(reinterpret_cast<const uint8_t*>(shorts.data()), 2, 2, left, right);
  EXPECT_FLOAT_EQ(left[0], -1.0f);
  EXPECT_FLOAT_EQ(right[0], 0.5f);
  EXPECT_FLOAT_EQ(left[1], 0.0f);
  EXPECT_NEAR(right[1], 1.0f, 1e-4);
  const std::vector<float> floats{0.25f, -0.75f};
  CAudioBuffer::ToPlanarFloat(reinterpret_cast<const uint8_t*>(floats.data()), 1, 4, left, right);
  EXPECT_FLOAT_EQ(left[0], 0.25f);
  EXPECT_FLOAT_EQ(right[0], -0.75f);
}

TEST(AdtsHeaderTest, WritesTheSevenBytes) {
  struct Case {
    int rate;
    int payload;
    std::vector<uint8_t> bytes;
  };
  // The length field includes the header. For payload 100 it is 107: 107 >> 3 is 0x0D, and the low
  // three bits, 3, sit above five set bits to give 0x7F. At 8007 the length also reaches byte 3,
  // turning 0x80 into 0x83.
  for (const Case& c : {Case{44100, 100, {0xFF, 0xF9, 0x50, 0x80, 0x0D, 0x7F, 0xFC}},
                        Case{48000, 1000, {0xFF, 0xF9, 0x4C, 0x80, 0x7D, 0xFF, 0xFC}},
                        Case{32000, 8000, {0xFF, 0xF9, 0x54, 0x83, 0xE8, 0xFF, 0xFC}}}) {
    std::vector<uint8_t> out(kAdtsHeaderBytes);
    ASSERT_TRUE(WriteAdtsHeader(out.data(), c.rate, 2, c.payload));
    EXPECT_EQ(out, c.bytes) << c.rate;
  }
  uint8_t out[kAdtsHeaderBytes] = {};
  EXPECT_FALSE(WriteAdtsHeader(out, 22222, 2, 100));
  EXPECT_FALSE(WriteAdtsHeader(out, 48000, 0, 100));
  EXPECT_FALSE(WriteAdtsHeader(out, 48000, 8, 100));
  // One byte over the frame limit is refused, and the next line accepts the limit itself, header
  // counted.
  EXPECT_FALSE(WriteAdtsHeader(out, 48000, 2, kAdtsMaxFrameBytes - kAdtsHeaderBytes + 1));
  EXPECT_TRUE(WriteAdtsHeader(out, 48000, 2, kAdtsMaxFrameBytes - kAdtsHeaderBytes));
  EXPECT_EQ(AdtsSampleRateIndex(7350), 12);
  EXPECT_EQ(AdtsSampleRateIndex(96000), 0);
}

}  // namespace
