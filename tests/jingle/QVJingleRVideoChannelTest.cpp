/*
 * Checks how remote-video frames are packed, refused and unpacked between two connected channels.
 * The writer takes a packet of 4-byte length, 4-byte stamp and payload, and sends it behind a
 * 16-byte header: sequence, length and eight zero bytes. ReadAll shows those wire bytes as they
 * are, while ReadWithTimeout parses the header and hands out length, zero and payload. Each test
 * connects the "rvideo" channel before it uses Writer or Reader.
 */
#include "jingle/QVJingleRVideoChannel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "JingleTestUtil.h"

namespace qvtest {
namespace {

using qvjingle::QVJingleDataChannel;
using qvjingle::QVJingleRVideoChannel;

std::vector<uint8_t> ReadRaw(QVJingleDataChannel* channel, size_t n) {
  std::vector<uint8_t> got(n);
  size_t read = 0;
  int error = 0;
  EXPECT_EQ(channel->ReadAll(got.data(), n, &read, &error, 0, 5, 0), talk_base::SR_SUCCESS);
  // A failed read does not stop the test; cutting the result to the count read makes a short read
  // show as a mismatch in the caller.
  got.resize(read);
  return got;
}

class RVideoChannelTest : public JingleChannelTest {
 protected:
  // The cast is unchecked, so the name must belong to a channel built as QVJingleRVideoChannel.
  QVJingleRVideoChannel* Writer() { return static_cast<QVJingleRVideoChannel*>(A("rvideo")); }
  QVJingleRVideoChannel* Reader() { return static_cast<QVJingleRVideoChannel*>(B("rvideo")); }
};

TEST_F(RVideoChannelTest, FramesLeaveWithSequenceAndReadAsLengthZeroPayload) {
  ConnectChannels({"rvideo"});
  const std::vector<uint8_t> packet = {0x03, 0, 0, 0, 0x44, 0x33, 0x22, 0x11, 'a', 'b', 'c'};
  size_t written = 0;
  int error = 0;
  ASSERT_EQ(Writer()->WriteAll(packet.data(), packet.size(), &written, &error), talk_base::SR_SUCCESS);
  EXPECT_EQ(written, packet.size());
  // 19 is the 16-byte header plus 3 payload bytes; the packet's stamp 0x11223344 does not appear
  // in it.
  EXPECT_EQ(ReadRaw(Reader(), 19),
            (std::vector<uint8_t>{0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c'}));

  // The next frame carries sequence 1; a reader takes it as 4, 4 and n bytes.
  ASSERT_EQ(Writer()->WriteAll(packet.data(), packet.size(), &written, &error), talk_base::SR_SUCCESS);
  uint32_t word = 99;
  size_t read = 0;
  ASSERT_EQ(Reader()->ReadWithTimeout(&word, 4, &read, &error, 5, 0), talk_base::SR_SUCCESS);
  EXPECT_EQ(word, 3u);
  EXPECT_EQ(read, 4u);
  ASSERT_EQ(Reader()->ReadWithTimeout(&word, 4, &read, &error, 5, 0), talk_base::SR_SUCCESS);
  EXPECT_EQ(word, 0u);
  char payload[3];
  ASSERT_EQ(Reader()->ReadWithTimeout(payload, 3, &read, &error, 5, 0), talk_base::SR_SUCCESS);
  EXPECT_EQ(std::string(payload, 3), "abc");
  EXPECT_EQ(Writer()->next_sequence(), 2u);
}

TEST_F(RVideoChannelTest, PacketsWhoseHeaderLiesAreRefused) {
  ConnectChannels({"rvideo"});
  struct Case {
    std::vector<uint8_t> packet;
  };
  // In 32 bits 0xFFFFFFFF + 8 wraps to 7, which a check of that sum against the 8-byte packet
  // would let through.
  const std::vector<Case> cases = {
      {{0x0A, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c'}},  // announces 10, holds 3
      {{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},        // wraps past the packet
      {{1, 2, 3}},                                   // shorter than its header
  };
  for (const Case& c : cases) {
    // Starts non-zero so that the check below proves a refusal resets the count.
    size_t written = 9;
    int error = 0;
    EXPECT_EQ(Writer()->WriteAll(c.packet.data(), c.packet.size(), &written, &error), talk_base::SR_ERROR);
    EXPECT_EQ(written, 0u);
  }
  // A frame above the staging size.
  std::vector<uint8_t> big(8 + options_.rvideoFrameMax, 0);
  // The length field agrees with the payload, so the refusal can only come from the size.
  const uint32_t n = static_cast<uint32_t>(options_.rvideoFrameMax);
  std::memcpy(big.data(), &n, 4);
  size_t written = 0;
  int error = 0;
  EXPECT_EQ(Writer()->WriteAll(big.data(), big.size(), &written, &error), talk_base::SR_ERROR);
  // Nothing left: the next good frame is the first on the wire, with sequence 0.
  const std::vector<uint8_t> good = {1, 0, 0, 0, 0, 0, 0, 0, 'z'};
  ASSERT_EQ(Writer()->WriteAll(good.data(), good.size(), &written, &error), talk_base::SR_SUCCESS);
  EXPECT_EQ(ReadRaw(Reader(), 17), (std::vector<uint8_t>{0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'z'}));
}

TEST_F(RVideoChannelTest, APeerAnnouncingMoreThanTheMaximumBreaksTheChannel) {
  ConnectChannels({"rvideo"});
  // Raw bytes past the framing: a header announcing 1 MiB + 1.
  uint8_t header[16] = {};
  const uint32_t n = static_cast<uint32_t>(options_.rvideoFrameMax + 1);
  // Bytes 4 to 7 hold the length; the sequence before it stays 0, as in a first frame.
  std::memcpy(header + 4, &n, 4);
  size_t written = 0;
  int error = 0;
  ASSERT_EQ(Writer()->QVJingleDataChannel::WriteWithTimeout(header, sizeof(header), &written, &error, 5, 0),
            talk_base::SR_SUCCESS);
  uint32_t word = 0;
  size_t read = 0;
  // No payload was sent, so the announced length alone ends the stream; the second read shows that
  // this state lasts.
  EXPECT_EQ(Reader()->ReadWithTimeout(&word, 4, &read, &error, 5, 0), talk_base::SR_EOS);
  EXPECT_EQ(error, kQVStreamErrorPeerClosed);
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(Reader()->ReadWithTimeout(&word, 4, &read, &error, 5, 0), talk_base::SR_EOS);
  EXPECT_EQ(Reader()->WriteWithTimeout("12345678", 8, &written, &error, 1, 0), talk_base::SR_ERROR);
  // Closed as by the peer: the owner was asked to destroy it.
  EXPECT_TRUE(WaitUntil([&] { return engine_b_->destroyed_count() == 1; }));
}

}  // namespace
}  // namespace qvtest
