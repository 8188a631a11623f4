#include "jingle/QVJingleVideoChannel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RelayTestSupport.h"
#include "support/BoundedCall.h"
#include "jingle/LittleEndian.h"
#include "jingle/RtpRelayThread.h"
#include "support/kit/KitTime.h"

namespace qvtest {
namespace {

using qvjingle::QVJingleVideoChannel;
using qvjingle::VideoFrameSlots;
using talk_base::StreamResult;

constexpr uint32_t kVideoSsrc = 0x0A0B0C0D;

struct VideoRead {
  StreamResult result = talk_base::SR_ERROR;
  size_t count = 0;
  uint32_t frame_id = 0;
  uint32_t stamp = 0;
  std::string bytes;
};

// One frame read: the descriptor, and the frame's bytes through its pointer.
VideoRead ReadVideoFrame(QVJingleVideoChannel* channel, int seconds = 5, int microseconds = 0) {
  VideoRead out;
  uint8_t descriptor[VideoFrameSlots::kDescriptorSize] = {};
  int error = 0;
  out.result = channel->ReadWithTimeout(descriptor, sizeof(descriptor), &out.count, &error, seconds, microseconds);
  if (out.count == 0) return out;
  out.frame_id = qvjingle::ReadLE32(descriptor);
  out.stamp = qvjingle::ReadLE32(descriptor + 8);
  const auto* bytes = reinterpret_cast<const char*>(static_cast<uintptr_t>(qvjingle::ReadLE64(descriptor + 16)));
  out.bytes.assign(bytes, out.count);
  return out;
}

// A's sending and B's receiving video channel over the session pair.
class VideoRelayTest : public RelayChannelTest {
 protected:
  void Connect() {
    Initiate();
    a_ = MakeVideoChannel(pair_->initiator(), engine_a_.get(), nullptr, true);
    b_ = MakeVideoChannel(pair_->receiver(), engine_b_.get(), nullptr, true);
    ASSERT_NE(a_, nullptr);
    ASSERT_NE(b_, nullptr);
    sender_ = static_cast<QVJingleVideoChannel*>(a_->media_channel());
    receiver_ = static_cast<QVJingleVideoChannel*>(b_->media_channel());
    Accept();
    ASSERT_TRUE(WaitWritable(a_));
    ASSERT_TRUE(WaitWritable(b_));
    a_->Enable(true);
    b_->Enable(true);
    ASSERT_TRUE(sender_->sending());
  }

  // One write: its result and count.
  std::pair<StreamResult, size_t> Write(const std::vector<char>& payload) {
    size_t written = 99;
    int error = 0;
    const StreamResult r = sender_->WriteWithTimeout(payload.data(), payload.size(), &written, &error, 0, 0);
    return {r, written};
  }

  qvjingle::VideoChannel* a_ = nullptr;
  qvjingle::VideoChannel* b_ = nullptr;
  QVJingleVideoChannel* sender_ = nullptr;
  QVJingleVideoChannel* receiver_ = nullptr;
};

TEST_F(VideoRelayTest, FramesCrossInFragmentsAndArriveWhole) {
  Connect();
  // Frame 1 in three fragments of up to 1500 bytes, frame 2 in one.
  std::string frame1(3500, 0);
  for (size_t i = 0; i < frame1.size(); ++i) frame1[i] = static_cast<char>(i * 7 + 3);
  const std::string frame2 = "second frame";
  uint32_t sequence = 1;
  for (uint32_t offset = 0; offset < frame1.size(); offset += 1500) {
    const std::string part = frame1.substr(offset, 1500);
    const auto fragment = qvtest::VideoFragment(part, sequence++, 1, 3500, 4242, offset);
    // The writer sees its payload's length, with success.
    EXPECT_EQ(Write(fragment), std::make_pair(talk_base::SR_SUCCESS, fragment.size()));
  }
  Write(qvtest::VideoFragment(frame2, sequence++, 2, static_cast<uint32_t>(frame2.size()), 4243, 0));
  Write(qvtest::VideoFragment("", sequence++, 3, 1, 4244, 0));

  VideoRead f = ReadVideoFrame(receiver_);
  ASSERT_EQ(f.count, 3500u);
  // The count is the frame's length, not the descriptor's: SR_BLOCK by the rule.
  EXPECT_EQ(f.result, talk_base::SR_BLOCK);
  EXPECT_EQ(f.frame_id, 1u);
  EXPECT_EQ(f.stamp, 4242u);
  EXPECT_EQ(f.bytes, frame1);
  f = ReadVideoFrame(receiver_);
  ASSERT_EQ(f.count, frame2.size());
  EXPECT_EQ(f.bytes, frame2);
  EXPECT_EQ(receiver_->slots()->fragments_lost(), 0u);
  EXPECT_TRUE(WaitUntil([&] { return sender_->relay()->forwarded() == 5; }));
}

TEST_F(VideoRelayTest, WritesFailWhenNothingCanLeave) {
  Connect();
  EXPECT_EQ(Write(std::vector<char>(QVJingleVideoChannel::kMaxPayload, 'x')).first, talk_base::SR_SUCCESS);
  EXPECT_EQ(Write(std::vector<char>(QVJingleVideoChannel::kMaxPayload + 1, 'x')),
            std::make_pair(talk_base::SR_ERROR, size_t{0}));
  a_->Enable(false);
  EXPECT_FALSE(sender_->sending());
  EXPECT_EQ(Write(std::vector<char>(10, 'x')), std::make_pair(talk_base::SR_ERROR, size_t{0}));
  // The wrong direction.
  size_t count = 5;
  int error = 0;
  char buffer[VideoFrameSlots::kDescriptorSize];
  EXPECT_EQ(receiver_->WriteWithTimeout(buffer, 10, &count, &error, 0, 0), talk_base::SR_ERROR);
  EXPECT_EQ(sender_->ReadWithTimeout(buffer, sizeof(buffer), &count, &error, 0, 0), talk_base::SR_ERROR);
  EXPECT_EQ(count, 0u);
}

// A receiving channel alone, fed as the transport would feed it.
class VideoReceiverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    options_ = JingleTestOptions();
    options_.videoFrameWaitMs = 200;
    channel_ = QVJingleVideoChannel::Create(false, nullptr, options_);
    ASSERT_NE(channel_, nullptr);
  }
  void TearDown() override { delete channel_; }

  void Deliver(const std::vector<char>& fragment) {
    const auto packet = RtpPacket(sequence_++, 0, kVideoSsrc, fragment);
    channel_->OnPacketReceived(packet.data(), packet.size());
  }

  QVJingleDomainOptions options_;
  QVJingleVideoChannel* channel_ = nullptr;
  uint16_t sequence_ = 1;
};

TEST_F(VideoReceiverTest, NoFrameGivesNothingAfterTheFrameWait) {
  Stopwatch watch;
  const VideoRead f = ReadVideoFrame(channel_, 0, 0);
  EXPECT_EQ(f.result, talk_base::SR_ERROR);
  EXPECT_EQ(f.count, 0u);
  EXPECT_GE(watch.ElapsedMs(), 200);
  // A buffer too small for a descriptor is refused at once.
  char small[8];
  size_t count = 3;
  int error = 0;
  EXPECT_EQ(channel_->ReadWithTimeout(small, sizeof(small), &count, &error, 5, 0), talk_base::SR_ERROR);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(channel_->Receive(small, sizeof(small)), -1);
}

TEST_F(VideoReceiverTest, AReaderThatStopsNeverStallsTheReceiveThread) {
  // 40 frames begun with nobody reading: ten wait, the other 30 are dropped, and every
  // fragment is still taken from oRTP.
  auto started = [&] { return channel_->slots()->frames_completed() + channel_->slots()->frames_dropped(); };
  for (uint32_t id = 1; id <= 40; ++id) {
    const std::string data = "frame" + std::to_string(id);
    Deliver(VideoFragment(data, id, id, static_cast<uint32_t>(data.size()), id, 0));
    // One at a time, so that oRTP's jitter buffer keeps each.
    ASSERT_TRUE(WaitUntil([&] { return started() >= id - 1; })) << id;
  }
  ASSERT_TRUE(WaitUntil([&] { return started() >= 40; }));
  EXPECT_EQ(channel_->slots()->frames_completed(), 10u);
  EXPECT_EQ(channel_->slots()->frames_dropped(), 30u);
  for (uint32_t id = 1; id <= 10; ++id) {
    const VideoRead f = ReadVideoFrame(channel_);
    ASSERT_EQ(f.frame_id, id);
    EXPECT_EQ(f.bytes, "frame" + std::to_string(id));
  }
}

TEST_F(VideoReceiverTest, DisablingEndsAWaitingRead) {
  BoundedCall read([this] { return ReadVideoFrame(channel_, -1); });
  // Disabled only once the read waits: a read that begins disabled ends at once.
  EXPECT_TRUE(WaitUntil([&] { return channel_->slots()->waiting_readers() == 1; }))
      << "the read never began to wait";
  channel_->SetEnabled(false);
  const VideoRead f = read.Get();
  EXPECT_EQ(f.count, 0u);
  EXPECT_EQ(f.result, talk_base::SR_ERROR);
}

TEST(VideoRelayStopTest, StoppingDuringABusyReceiveIsClean) {
  const QVJingleDomainOptions options = JingleTestOptions();
  for (int round = 0; round < 3; ++round) {
    QVJingleVideoChannel* channel = QVJingleVideoChannel::Create(false, nullptr, options);
    ASSERT_NE(channel, nullptr);
    uint16_t sequence = 1;
    for (uint32_t id = 1; id <= 200; ++id) {
      const auto packet = RtpPacket(sequence++, 0, kVideoSsrc, VideoFragment(std::string(1000, 'v'), id, id, 1000, 0, 0));
      channel->OnPacketReceived(packet.data(), packet.size());
    }
    // The receive thread is busy with the queue when the channel goes.
    delete channel;
  }
}

}  // namespace
}  // namespace qvtest
