/*
 * Runs sound channels on both ends of a session pair, with recording media channels in place of
 * real ones, so that what a channel passes on can be read back. A test makes the channels after
 * the offer, usually accepts, and then waits for writability, because packets and the sending
 * state depend on a connected transport. Packets and send flags reach the recorders while the test
 * thread polls them, so both sides go through one mutex. The remaining checks read log lines,
 * since their presence, number and order show state changes that have no accessor.
 */
#include "jingle/BaseChannel.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "JingleTestSupport.h"
#include "RelayTestSupport.h"
#include "jingle/MediaContentDescription.h"
#include "jingle/SoundChannel.h"
#include "jingle/TransportChannel.h"
#include "support/kit/KitTime.h"

namespace qvtest {
namespace {

using qvjingle::SoundChannel;

// A sound media channel that records what its transport channel tells it.
class RecordingSoundMediaChannel : public qvjingle::SoundMediaChannel {
 public:
  // The stream calls and the relay calls further down only complete the interface: they fail or do
  // nothing, and no test here looks at their results.
  talk_base::StreamResult ReadWithTimeout(void*, size_t, size_t*, int*, int, int) override {
    return talk_base::SR_ERROR;
  }
  talk_base::StreamResult WriteWithTimeout(const void*, size_t, size_t*, int*, int, int) override {
    return talk_base::SR_ERROR;
  }
  talk_base::StreamResult ReadAll(void*, size_t, size_t*, int*, int, int, int) override {
    return talk_base::SR_ERROR;
  }
  talk_base::StreamResult WriteAll(const void*, size_t, size_t*, int*) override { return talk_base::SR_ERROR; }
  int32_t Send(char*, int32_t) override { return -1; }
  int32_t Receive(char*, int32_t) override { return -1; }

  // The string is built from pointer and length, so zero bytes in a packet survive and the data is
  // copied before the caller's buffer goes.
  void OnPacketReceived(const char* data, size_t length) override {
    std::lock_guard<std::mutex> lock(mutex_);
    packets_.emplace_back(data, length);
  }
  void SetAudioCallback(qvjingle::QVJingleCallBackAdapt*) override {}
  bool SetPlayout(bool) override { return true; }
  // Keeps each value in call order and reports success. The state test reads the history: 0 for
  // not sending, 2 once sending is on.
  bool SetSend(int flags) override {
    std::lock_guard<std::mutex> lock(mutex_);
    send_flags_.push_back(flags);
    return true;
  }
  bool AddStream(uint32_t) override { return true; }
  bool RemoveStream(uint32_t) override { return true; }
  void SetCloseCallback(qvjingle::QVJingleCallBackAdapt*) override {}
  int32_t RtpReceive(char*, int32_t) override { return -1; }
  int32_t RtpSend(const char*, int32_t, bool) override { return 0; }
  void DeliverAudio(const char*, int32_t) override {}

  // Returns a copy made under the lock, so the caller can index it while more packets arrive. Each
  // call is a new snapshot: do not combine iterators or sizes from two calls.
  std::vector<std::string> packets() {
    std::lock_guard<std::mutex> lock(mutex_);
    return packets_;
  }
  std::vector<int> send_flags() {
    std::lock_guard<std::mutex> lock(mutex_);
    return send_flags_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> packets_;
  std::vector<int> send_flags_;
};

class BaseChannelTest : public RelayChannelTest {
 protected:
  TestMediaEngine::Relays RelaysA() override { return TestMediaEngine::Relays::kNone; }
  TestMediaEngine::Relays RelaysB() override { return TestMediaEngine::Relays::kNone; }

  // Sound channels on both sides over fake media channels; not yet accepted.
  void MakeChannels(bool rtcp) {
    // The session must have its offer before the channels are made from it; one test relies on
    // them picking up the descriptions at creation.
    Initiate();
    a_ = MakeSoundChannel(pair_->initiator(), nullptr, &media_a_, rtcp);
    b_ = MakeSoundChannel(pair_->receiver(), nullptr, &media_b_, rtcp);
    ASSERT_NE(a_, nullptr);
    ASSERT_NE(b_, nullptr);
  }

  // Declared before the fixture's channels go (TearDown destroys those first).
  RecordingSoundMediaChannel media_a_;
  RecordingSoundMediaChannel media_b_;
  // Borrowed pointers: the fixture's TearDown destroys the channels, so tests must not delete
  // them.
  SoundChannel* a_ = nullptr;
  SoundChannel* b_ = nullptr;
};

// The limit is inclusive and holds in both directions: 2048 bytes pass, 2049 are dropped by the
// sender and, if they get past it, by the receiver.
TEST_F(BaseChannelTest, PacketsUpTo2048BytesPassBothWays) {
  jingletest::LogCapture log(talk_base::LS_INFO);
  MakeChannels(false);
  Accept();
  ASSERT_TRUE(WaitWritable(a_));
  ASSERT_TRUE(WaitWritable(b_));
  const std::string largest(2048, 'L');
  const std::string too_large(2049, 'T');
  // Datagrams over ICE: sent again until one arrives.
  auto deliver = [](SoundChannel* from, RecordingSoundMediaChannel* to, const std::string& packet) {
    // At most 50 sends with a wait of 200 ms after each, so about 10 seconds before giving up.
    // Resending may leave duplicates, so only the first packet is compared; a recorder therefore
    // suits one delivery only, as it is never emptied.
    for (int i = 0; i < 50; ++i) {
      if (from->SendPacket(packet.data(), packet.size()) != static_cast<int>(packet.size())) return false;
      if (WaitUntil([&] { return !to->packets().empty(); }, 200)) return to->packets()[0] == packet;
    }
    return false;
  };
  EXPECT_TRUE(deliver(a_, &media_b_, largest));
  EXPECT_TRUE(deliver(b_, &media_a_, largest));

  EXPECT_EQ(a_->SendPacket(too_large.data(), too_large.size()), -1);
  EXPECT_TRUE(log.Contains("Dropping outgoing large RTP packet, size 2049"));
  // Past the channel, straight on the transport: the receiving channel drops it.
  qvjingle::TransportChannel* raw = a_->rtp_transport_channel();
  // Taken before the oversized sends, so that an unchanged count proves the media channel never
  // saw them.
  const size_t before = media_b_.packets().size();
  ASSERT_TRUE(WaitUntil([&] {
    raw->SendPacket(too_large.data(), too_large.size());
    return b_->dropped_incoming() > 0;
  }));
  // The count comes before the log line.
  EXPECT_TRUE(WaitUntil([&] { return log.Contains("Dropping incoming large RTP packet, size 2049"); }));
  EXPECT_EQ(media_b_.packets().size(), before);
}

TEST_F(BaseChannelTest, RtcpWithoutItsTransportChannelFails) {
  MakeChannels(false);
  Accept();
  ASSERT_TRUE(WaitWritable(a_));
  EXPECT_EQ(a_->rtcp_transport_channel(), nullptr);
  // Without a transport channel for RTCP both a filled and an empty packet give -1, so the missing
  // channel decides and not the size.
  EXPECT_EQ(a_->SendRtcp("rtcp", 4), -1);
  EXPECT_EQ(a_->SendRtcp("", 0), -1);
  EXPECT_EQ(a_->SetOption(1, talk_base::Socket::OPT_RCVBUF, 1), -1);
  EXPECT_EQ(a_->SetOption(2, talk_base::Socket::OPT_RCVBUF, 1), -1);
  // Made with RTCP, but the audio content has no "rtcp" component.
  SoundChannel* with_rtcp = MakeSoundChannel(pair_->initiator(), nullptr, &media_a_, true);
  ASSERT_NE(with_rtcp, nullptr);
  // Asking for RTCP is not enough: the channel is still made, but its RTCP transport stays null
  // when the session's content names no such component.
  EXPECT_EQ(with_rtcp->rtcp_transport_channel(), nullptr);
  EXPECT_EQ(with_rtcp->SendRtcp("rtcp", 4), -1);
  Destroy(with_rtcp);
}

TEST_F(BaseChannelTest, StateFollowsEnableAndWritability) {
  jingletest::LogCapture log(talk_base::LS_INFO);
  MakeChannels(false);
  // Enabled before the session is accepted, so that writability is the last condition still open
  // when sending starts. The second call changes nothing and must not log again.
  a_->Enable(true);
  a_->Enable(true);
  EXPECT_EQ(log.Count("Channel enabled"), 1);
  EXPECT_TRUE(a_->enabled());
  Accept();
  ASSERT_TRUE(WaitWritable(a_));
  ASSERT_TRUE(WaitUntil([&] { return log.Contains("Changing voice state, recv=1 send=1"); }));
  // Sending began only once the transport was writable.
  const int writable_at = log.IndexOf("Channel socket writable (rtp)");
  ASSERT_GE(writable_at, 0);
  // Compares positions in the log. The check above rules out a negative index, which would make
  // this comparison pass without proof.
  EXPECT_GT(log.IndexOf("send=1"), writable_at);
  EXPECT_EQ(media_a_.send_flags().back(), 2);
  // Leaves out the last entry, which is the 2 checked above. For flags 0, 0, 2 it tests indexes 0
  // and 1, which shows that sending was switched on once and never earlier.
  for (size_t i = 0; i + 1 < media_a_.send_flags().size(); ++i) EXPECT_EQ(media_a_.send_flags()[i], 0);

  // The session's end takes the transport's writability: sending stops.
  pair_->Terminate(pair_->initiator(), "success");
  ASSERT_TRUE(WaitUntil([&] { return !a_->writable(); }));
  EXPECT_TRUE(log.Contains("Channel socket not writable (rtp)"));
  EXPECT_EQ(media_a_.send_flags().back(), 0);
  // Disabling after the session has ended is still a change of state, so it is logged once.
  a_->Enable(false);
  EXPECT_EQ(log.Count("Channel disabled"), 1);
}

TEST_F(BaseChannelTest, OffersAndAnswersAreLoggedAndNotApplied) {
  jingletest::LogCapture log(talk_base::LS_INFO);
  MakeChannels(false);
  // The channels were made after the offer: the present state applied it.
  EXPECT_TRUE(log.Contains("Setting local voice description"));
  EXPECT_TRUE(log.Contains("Setting remote voice description"));
  Accept();
  // Neither the offer nor the answer counts as a codec, although both descriptions were logged as
  // set.
  EXPECT_FALSE(a_->has_codec());
  EXPECT_FALSE(b_->has_codec());
  // An update applies (and counts as a codec).
  qvjingle::AudioContentDescription content;
  EXPECT_TRUE(a_->SetRemoteContent(&content, qvjingle::CA_UPDATE));
  EXPECT_TRUE(a_->has_codec());
  // An offer is refused even on a channel that an update has already given a codec.
  EXPECT_FALSE(a_->SetLocalContent(&content, qvjingle::CA_OFFER));
  // Muting is not supported by the relays' media channels.
  a_->Mute(true);
  EXPECT_FALSE(a_->muted());
}

}  // namespace
}  // namespace qvtest
