/*
 * Exercises the sound channel over loopback UDP: framing and pairing on the write side, unpacking,
 * loss counting and blocking reads on the read side. The relay fixture joins a sending and a
 * receiving channel through a session pair, with a tap recording the RTP packets that reach the
 * receiver's transport. The receiver fixture feeds handmade packets straight into one channel, so
 * the test controls sequence numbers and payloads. In the relay fixture Connect must run first,
 * because it fills the channel pointers. A frame is read in two steps, eight header bytes and then
 * the body. The last tests check which senders, ports and addresses the sockets accept or use.
 */
#include "jingle/QVJingleSoundChannel.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "RelayTestSupport.h"
#include "support/BoundedCall.h"
#include "jingle/QVJingleCallBackAdapt.h"
#include "jingle/QVJingleVideoChannel.h"
#include "jingle/RtpRelayThread.h"
#include "support/kit/KitTime.h"

namespace qvtest {
namespace {

using qvjingle::QVJingleSoundChannel;
using qvjingle::QVJingleVideoChannel;
using talk_base::StreamResult;

// Shared by the handmade packets here, so a run of them looks like one RTP source.
constexpr uint32_t kSsrc = 0x01020304;

// Takes ints so that values such as 0xFF can be listed; a braced list of char would reject them as
// narrowing.
std::vector<char> Bytes(std::initializer_list<int> values) {
  std::vector<char> out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// A UDP socket of the test on 127.0.0.1 that sends to a port of 127.0.0.1.
class LoopbackUdp {
 public:
  LoopbackUdp() : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {}
  ~LoopbackUdp() { close(fd_); }
  // Binds 127.0.0.1:|port| (0: any); false when taken.
  bool Bind(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 leaves the choice to the kernel; Port() then tells which one it was.
    address.sin_port = htons(port);
    return bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  }
  // Asks the kernel, so it is right after Bind(0) too. The result is in host order, ready to be
  // passed back to SendTo or into the options.
  uint16_t Port() const {
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
  }
  bool SendTo(uint16_t port, const std::vector<char>& data) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // A failed send returns -1, which the signed comparison tells apart from the datagram's size.
    return sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof(address)) ==
           static_cast<ssize_t>(data.size());
  }

 private:
  const int fd_;
};

// Starts as an error with nothing read, so a result that was not filled in cannot pass for a
// success.
struct SoundRead {
  StreamResult result = talk_base::SR_ERROR;
  size_t count = 0;
  int error = 0;
  std::string bytes;
};

// The defaults bound a read to five seconds, so a missing packet fails the test instead of hanging
// it. Pass 0 seconds with microseconds for a short wait, or -1 seconds for a wait without limit.
SoundRead ReadSound(QVJingleSoundChannel* channel, size_t length, int seconds = 5, int microseconds = 0) {
  SoundRead out;
  std::vector<char> buffer(length + 1, 0);
  out.result = channel->ReadWithTimeout(buffer.data(), length, &out.count, &out.error, seconds, microseconds);
  // Cut to the reported count, not at the first zero byte, because headers are full of zeros.
  out.bytes.assign(buffer.data(), out.count);
  return out;
}

// The eight bytes a reader gets ahead of a body: the length, lowest byte first, then four zeros.
// Length 100 gives 0x64 followed by seven zeros. The braced list keeps the zeros in the string.
std::string Header(uint32_t length) {
  return std::string({static_cast<char>(length), static_cast<char>(length >> 8), static_cast<char>(length >> 16),
                      static_cast<char>(length >> 24), 0, 0, 0, 0});
}

// One write of a producer packet: result and count.
std::pair<StreamResult, size_t> WriteTo(QVJingleSoundChannel* channel, const std::vector<char>& packet) {
  // A count no test expects, so a write that leaves it untouched shows up in the comparison.
  size_t written = 99;
  int error = 0;
  const StreamResult r = channel->WriteWithTimeout(packet.data(), packet.size(), &written, &error, 0, 0);
  return {r, written};
}

// Skips the fixed 12-byte RTP header. The packet must be at least that long, or the range is
// invalid.
std::vector<char> PayloadOf(const std::vector<char>& packet) { return std::vector<char>(packet.begin() + 12, packet.end()); }

// A's sending and B's receiving sound channel over the session pair, with a tap on
// B's "rtp" transport channel.
class SoundRelayTest : public RelayChannelTest {
 protected:
  // With |enable| false the session is accepted and writable but the sending flag stays clear. The
  // assertions in here end only this helper, not the test that called it.
  void Connect(bool enable = true) {
    Initiate();
    a_ = MakeSoundChannel(pair_->initiator(), engine_a_.get(), nullptr, false);
    b_ = MakeSoundChannel(pair_->receiver(), engine_b_.get(), nullptr, false);
    ASSERT_NE(a_, nullptr);
    ASSERT_NE(b_, nullptr);
    sender_ = static_cast<QVJingleSoundChannel*>(a_->media_channel());
    receiver_ = static_cast<QVJingleSoundChannel*>(b_->media_channel());
    // Hooked up before Accept and before either side is enabled, so the tap is in place ahead of
    // the first audio packet.
    OnWorker([&] { b_->rtp_transport_channel()->SignalReadPacket.connect(sigc::mem_fun(tap_, &PacketTap::OnPacket)); });
    Accept();
    ASSERT_TRUE(WaitWritable(a_));
    ASSERT_TRUE(WaitWritable(b_));
    if (enable) {
      a_->Enable(true);
      b_->Enable(true);
      ASSERT_TRUE(sender_->sending());
    }
  }

  PacketTap tap_;
  qvjingle::SoundChannel* a_ = nullptr;
  qvjingle::SoundChannel* b_ = nullptr;
  QVJingleSoundChannel* sender_ = nullptr;
  QVJingleSoundChannel* receiver_ = nullptr;
};

TEST_F(SoundRelayTest, TwoFramesLeaveAsOnePacketAndArriveWhole) {
  Connect();
  // The count covers the producer's 8-byte header and the body: 8 + 3 = 11 here, 8 + 2 = 10 for
  // the next. The first write reports success although its frame is still held for a partner.
  EXPECT_EQ(WriteTo(sender_, SoundPacket("abc")), std::make_pair(talk_base::SR_SUCCESS, size_t{11}));
  EXPECT_EQ(WriteTo(sender_, SoundPacket("de")), std::make_pair(talk_base::SR_SUCCESS, size_t{10}));
  ASSERT_TRUE(tap_.WaitForCount(1, kLongWaitMs));
  const std::vector<char> packet = tap_.Packets()[0];
  // The RTP header, then each frame behind a 4-byte length: (4 + 3) + (4 + 2) = 13.
  ASSERT_EQ(packet.size(), 12u + 13u);
  // Version 2, payload type 0, time stamp 50.
  EXPECT_EQ(packet[0], static_cast<char>(0x80));
  EXPECT_EQ(packet[1], 0);
  // RTP carries the time stamp in bytes 4 to 7, highest byte first, whereas the length prefixes in
  // the payload have the lowest byte first.
  EXPECT_EQ(std::vector<char>(packet.begin() + 4, packet.begin() + 8), Bytes({0, 0, 0, 0x32}));
  EXPECT_EQ(PayloadOf(packet), Bytes({3, 0, 0, 0, 'a', 'b', 'c', 2, 0, 0, 0, 'd', 'e'}));

  // The reader asks 8, L1, 8, L2, 8.
  SoundRead r = ReadSound(receiver_, 8);
  ASSERT_EQ(r.result, talk_base::SR_SUCCESS);
  EXPECT_EQ(r.bytes, Header(3));
  r = ReadSound(receiver_, 3);
  EXPECT_EQ(r.result, talk_base::SR_SUCCESS);
  EXPECT_EQ(r.bytes, "abc");
  r = ReadSound(receiver_, 8);
  EXPECT_EQ(r.bytes, Header(2));
  r = ReadSound(receiver_, 2);
  EXPECT_EQ(r.bytes, "de");
  Stopwatch watch;
  // Both frames are used up, so this read waits out its 300 ms and reports a block with the held
  // error, which differs from the closed error of a disabled channel.
  r = ReadSound(receiver_, 8, 0, 300000);
  EXPECT_EQ(r.result, talk_base::SR_BLOCK);
  EXPECT_EQ(r.error, kQVStreamErrorHeld);
  EXPECT_EQ(r.count, 0u);
  EXPECT_GE(watch.ElapsedMs(), 300);

  EXPECT_EQ(sender_->m_PacketsSent.load(), 1u);
  // Payload bytes only: the 12 bytes of RTP header are in neither side's byte count.
  EXPECT_EQ(sender_->m_BytesSent.load(), 13u);
  EXPECT_EQ(receiver_->m_PacketsReceived.load(), 1u);
  EXPECT_EQ(receiver_->m_BytesReceived.load(), 13u);
}

TEST_F(SoundRelayTest, ThirdFrameWaitsForItsPartner) {
  Connect();
  const std::string f1(100, '1'), f2(120, '2'), f3(80, '3'), f4(10, '4');
  EXPECT_EQ(WriteTo(sender_, SoundPacket(f1)), std::make_pair(talk_base::SR_SUCCESS, size_t{108}));
  EXPECT_EQ(WriteTo(sender_, SoundPacket(f2)), std::make_pair(talk_base::SR_SUCCESS, size_t{128}));
  // With the first pair gone, this frame has no partner and stays in the channel until the fourth
  // write.
  EXPECT_EQ(WriteTo(sender_, SoundPacket(f3)), std::make_pair(talk_base::SR_SUCCESS, size_t{88}));
  ASSERT_TRUE(tap_.WaitForCount(1, kLongWaitMs));
  EXPECT_EQ(WriteTo(sender_, SoundPacket(f4)), std::make_pair(talk_base::SR_SUCCESS, size_t{18}));
  ASSERT_TRUE(tap_.WaitForCount(2, kLongWaitMs));
  const auto packets = tap_.Packets();
  ASSERT_EQ(packets.size(), 2u);
  // Two prefixes and two bodies: 4 + 100 + 4 + 120 = 228.
  ASSERT_EQ(PayloadOf(packets[0]).size(), 228u);
  EXPECT_EQ(PayloadOf(packets[0]), SoundPayload(f1, f2));
  EXPECT_EQ(std::vector<char>(packets[0].begin() + 4, packets[0].begin() + 8), Bytes({0, 0, 0, 50}));
  EXPECT_EQ(PayloadOf(packets[1]), SoundPayload(f3, f4));
  // The stamp moves by 50 for each packet, not for each frame: 50 for the first pair, 100 for the
  // second.
  EXPECT_EQ(std::vector<char>(packets[1].begin() + 4, packets[1].begin() + 8), Bytes({0, 0, 0, 100}));
}

TEST_F(SoundRelayTest, NothingLeavesWhileTheSendingFlagIsClear) {
  Connect(/*enable=*/false);
  EXPECT_FALSE(sender_->sending());
  // The first frame of a pair is merely stored, so it counts in full (8 + 4 = 12) even while
  // sending is off.
  EXPECT_EQ(WriteTo(sender_, SoundPacket("held")), std::make_pair(talk_base::SR_SUCCESS, size_t{12}));
  // This one completes a pair that cannot leave. The write still succeeds, but its count of 0
  // tells the producer that nothing went out, and the pair is discarded.
  EXPECT_EQ(WriteTo(sender_, SoundPacket("lost")), std::make_pair(talk_base::SR_SUCCESS, size_t{0}));
  // A discarded pair uses up no time stamp step.
  EXPECT_EQ(sender_->time_stamp(), 0u);
  // Once sending, the next pair is the first packet that leaves.
  a_->Enable(true);
  ASSERT_TRUE(sender_->sending());
  WriteTo(sender_, SoundPacket("next"));
  WriteTo(sender_, SoundPacket("pair"));
  ASSERT_TRUE(tap_.WaitForCount(1, kLongWaitMs));
  EXPECT_EQ(PayloadOf(tap_.Packets()[0]), SoundPayload("next", "pair"));
  // Counted once the relay's send returned.
  EXPECT_TRUE(WaitUntil([&] { return sender_->relay()->forwarded() == 1; }));
}

TEST_F(SoundRelayTest, WrongDirectionAndDisabledTransfersFail) {
  Connect();
  char buffer[16];
  // Starts nonzero, so the zeros expected below prove that a refused transfer clears the count.
  size_t count = 7;
  int error = 0;
  const auto packet = SoundPacket("ab");
  EXPECT_EQ(receiver_->WriteWithTimeout(packet.data(), packet.size(), &count, &error, 0, 0), talk_base::SR_ERROR);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(sender_->ReadWithTimeout(buffer, 8, &count, &error, 0, 0), talk_base::SR_ERROR);
  EXPECT_EQ(count, 0u);
  // A malformed packet stores nothing: the next pair still makes one payload.
  auto bad = SoundPacket("abc");
  // The header now announces nine body bytes where three follow.
  bad[0] = 9;
  EXPECT_EQ(sender_->WriteWithTimeout(bad.data(), bad.size(), &count, &error, 0, 0), talk_base::SR_ERROR);
  WriteTo(sender_, SoundPacket("x"));
  WriteTo(sender_, SoundPacket("y"));
  ASSERT_TRUE(tap_.WaitForCount(1, kLongWaitMs));
  // Had the bad packet been stored, "x" would have completed a pair with it and this payload would
  // differ.
  EXPECT_EQ(PayloadOf(tap_.Packets()[0]), SoundPayload("x", "y"));

  receiver_->SetEnabled(false);
  EXPECT_EQ(receiver_->ReadWithTimeout(buffer, 8, &count, &error, 0, 0), talk_base::SR_ERROR);
  // Even with a zero time-out, a disabled channel reports closed and not held, so a caller can
  // tell an end from a pause.
  EXPECT_EQ(error, kQVStreamErrorClosed);
  EXPECT_EQ(receiver_->Receive(buffer, sizeof(buffer)), -1);
  sender_->SetEnabled(false);
  EXPECT_EQ(sender_->Send(buffer, 4), -1);
}

// A receiving channel alone: packets go in as the transport would deliver them.
class SoundReceiverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    options_ = JingleTestOptions();
    channel_ = QVJingleSoundChannel::Create(false, options_);
    ASSERT_NE(channel_, nullptr);
  }
  // Deleting null does nothing, so a test that deletes the channel itself must set the pointer to
  // null.
  void TearDown() override { delete channel_; }

  // Runs the receive path on the calling thread. The time stamp grows by 50 on each call whatever
  // the sequence number, so a packet delivered with an old number still has a newer stamp.
  void Deliver(uint16_t sequence, const std::vector<char>& payload) {
    time_stamp_ += 50;
    const auto packet = RtpPacket(sequence, time_stamp_, kSsrc, payload);
    channel_->OnPacketReceived(packet.data(), packet.size());
  }

  QVJingleDomainOptions options_;
  QVJingleSoundChannel* channel_ = nullptr;
  uint32_t time_stamp_ = 0;
};

TEST_F(SoundReceiverTest, ForwardSequenceGapsCountAsLost) {
  const auto payload = SoundPayload("a", "b");
  // Both frame headers of the next packet, within |timeout_ms|.
  auto take = [&](int timeout_ms) {
    // The whole wait goes in as microseconds with zero seconds: 3000 ms becomes 3000000.
    if (ReadSound(channel_, 8, 0, timeout_ms * 1000).result != talk_base::SR_SUCCESS) return false;
    // Asks for the next header without having read the first body, and without waiting, since both
    // frames came in one packet.
    return ReadSound(channel_, 8, 0, 0).result == talk_base::SR_SUCCESS;
  };
  Deliver(10, payload);
  ASSERT_TRUE(take(3000));
  Deliver(11, payload);
  ASSERT_TRUE(take(3000));
  EXPECT_EQ(channel_->m_PacketsLost.load(), 0u);
  Deliver(14, payload);
  ASSERT_TRUE(take(3000));
  // From 11 to 14, numbers 12 and 13 are missing: 14 - 11 - 1 = 2.
  EXPECT_EQ(channel_->m_PacketsLost.load(), 2u);
  // 11 after 14 counts nothing and keeps 14 as the last number (whether or not oRTP
  // hands it over): 15 then follows without a gap.
  Deliver(11, payload);
  take(300);
  EXPECT_EQ(channel_->m_PacketsLost.load(), 2u);
  Deliver(15, payload);
  ASSERT_TRUE(take(3000));
  // Had the late 11 become the last number, 15 would have added 12, 13 and 14, giving 5.
  EXPECT_EQ(channel_->m_PacketsLost.load(), 2u);
}

TEST_F(SoundReceiverTest, HostilePayloadsAreDropped) {
  // Each entry breaks a different length check. In the third, the first frame is sound and the
  // second claims 16 bytes with one left. The length in the last is the largest signed 32-bit
  // value, so adding the 4-byte prefix to it would overflow an int.
  const std::vector<std::vector<char>> hostile = {
      Bytes({9, 0, 0, 0, 'a', 'b'}),                    // L1 past the end
      Bytes({1, 0}),                                    // under 4 bytes
      Bytes({1, 0, 0, 0, 'a', 0x10, 0, 0, 0, 'b'}),     // L2 past the end
      Bytes({0xFF, 0xFF, 0xFF, 0x7F, 'a', 'b', 'c'}),  // L1 huge
  };
  // Atomic because the test looks at it while the reader still runs. |first| is a plain struct and
  // may be looked at only after the join.
  std::atomic<bool> done{false};
  SoundRead first;
  // A jthread joins when destroyed, so a failed assertion in the loop still ends cleanly, at the
  // latest when the 10-second read gives up.
  std::jthread reader([&] {
    first = ReadSound(channel_, 8, 10);
    done = true;
  });
  uint16_t sequence = 1;
  for (size_t i = 0; i < hostile.size(); ++i) {
    Deliver(sequence++, hostile[i]);
    // Waits for each drop before sending the next, so a failure names the payload that was let
    // through.
    ASSERT_TRUE(WaitUntil([&] { return channel_->dropped_packets() >= i + 1; })) << i;
  }
  // Four packets have arrived, yet the read must still be waiting: a dropped payload may not end
  // it, not even with an error.
  EXPECT_FALSE(done.load());
  Deliver(sequence++, SoundPayload("good", std::string(100, 'L')));
  reader.join();
  ASSERT_EQ(first.result, talk_base::SR_SUCCESS);
  EXPECT_EQ(first.bytes, Header(4));
  EXPECT_EQ(ReadSound(channel_, 4).bytes, "good");
  EXPECT_EQ(ReadSound(channel_, 8).bytes, Header(100));
  // A frame longer than the request is dropped.
  SoundRead small = ReadSound(channel_, 10);
  // Ten bytes cannot hold the 100-byte body announced before. The frame is used up by the failure,
  // so asking again with enough room yields nothing.
  EXPECT_EQ(small.result, talk_base::SR_ERROR);
  EXPECT_EQ(small.count, 0u);
  EXPECT_EQ(ReadSound(channel_, 100).count, 0u);
  EXPECT_EQ(ReadSound(channel_, 8, 0, 200000).result, talk_base::SR_BLOCK);
  // The counter is for malformed payloads; the frame lost to a short request leaves it at 4.
  EXPECT_EQ(channel_->dropped_packets(), hostile.size());
}

TEST_F(SoundReceiverTest, OnlyTheRelaySocketReachesTheSession) {
  LoopbackUdp stranger;
  ASSERT_TRUE(stranger.Bind(0));
  // The packet itself is well formed, so the socket it came from is the one thing that can keep it
  // out.
  ASSERT_TRUE(stranger.SendTo(channel_->relay_port(), RtpPacket(1, 50, kSsrc, SoundPayload("no", "no"))));
  EXPECT_EQ(ReadSound(channel_, 8, 0, 400000).result, talk_base::SR_BLOCK);
  Deliver(2, SoundPayload("yes", "ok"));
  const SoundRead r = ReadSound(channel_, 8, 5);
  ASSERT_EQ(r.result, talk_base::SR_SUCCESS);
  // Length 3 is that of "yes"; a queued stranger's packet would have shown length 2 first.
  EXPECT_EQ(r.bytes, Header(3));
  EXPECT_EQ(ReadSound(channel_, 3).bytes, "yes");
}

TEST_F(SoundReceiverTest, DisablingEndsAReadWithoutLimit) {
  // Seconds of -1 mean no limit, so nothing but the disabling below can end this read.
  BoundedCall read([this] { return ReadSound(channel_, 8, -1); });
  // Disabled only once the read waits: a read that begins disabled ends at once.
  EXPECT_TRUE(WaitUntil([&] { return channel_->waiting_reads() == 1; })) << "the read never began to wait";
  channel_->SetEnabled(false);
  const SoundRead r = read.Get();
  EXPECT_EQ(r.result, talk_base::SR_ERROR);
  EXPECT_EQ(r.error, kQVStreamErrorClosed);
  // The reader takes itself off the count on its way out, also when it ends by closing.
  EXPECT_EQ(channel_->waiting_reads(), 0);
}

// Keeps what a channel hands its adapter.
class SoundAdapterRecorder : public qvjingle::QVJingleCallBackAdapt {
 public:
  // Copies the bytes during the call, so the test does not depend on the channel's buffer
  // afterwards.
  void Callback() override {
    ++calls;
    bytes.assign(m_pData, static_cast<size_t>(m_Length));
  }
  int calls = 0;
  std::string bytes;
};

TEST_F(SoundReceiverTest, AdaptersGetTheAudioAndTheCloseNoticeAndArrivalsAreTimed) {
  SoundAdapterRecorder audio, closed;
  channel_->SetAudioCallback(&audio);
  channel_->SetCloseCallback(&closed);
  channel_->DeliverAudio("pcm!", 4);
  EXPECT_EQ(audio.calls, 1);
  EXPECT_EQ(audio.bytes, "pcm!");

  Deliver(1, SoundPayload("a", "b"));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  Deliver(2, SoundPayload("c", "d"));
  // Only a lower bound: a busy machine can lengthen the gap between the two deliveries but not
  // shorten it.
  EXPECT_GE(channel_->m_LastArrivalIntervalMs.load(), 30u);

  EXPECT_EQ(closed.calls, 0);
  // The destructor calls the close adapter, and both adapters live on this test's stack. Left to
  // TearDown, the call would reach an object already gone.
  delete channel_;
  channel_ = nullptr;
  EXPECT_EQ(closed.calls, 1);
  // The close notice is four zero bytes, and it goes to the close adapter alone.
  EXPECT_EQ(closed.bytes, std::string(4, '\0'));
  EXPECT_EQ(audio.calls, 1);
}

TEST(SoundRelayContainmentTest, TheSendingRelayForwardsOnlyItsSession) {
  const QVJingleDomainOptions options = JingleTestOptions();
  std::unique_ptr<QVJingleSoundChannel> channel(QVJingleSoundChannel::Create(true, options));
  ASSERT_NE(channel, nullptr);
  LoopbackUdp stranger;
  ASSERT_TRUE(stranger.Bind(0));
  ASSERT_TRUE(stranger.SendTo(channel->relay_port(), RtpPacket(1, 50, kSsrc, SoundPayload("x", "y"))));
  // The relay handles the datagram on its own time, so the refusal is awaited; after it, a
  // forwarded count of zero is conclusive.
  ASSERT_TRUE(WaitUntil([&] { return channel->relay()->refused() == 1; }));
  EXPECT_EQ(channel->relay()->forwarded(), 0u);
}

// Each relay socket and session of a channel on a port taken before: creation fails.
TEST(SoundRelayContainmentTest, ATakenPortFailsCreation) {
  struct Case {
    const char* what;
    // A pointer to member lets one loop body set a different port option for each case.
    uint16_t QVJingleDomainOptions::*port;
    bool sender;
    bool video;
  };
  const std::vector<Case> cases = {
      {"sound send relay", &QVJingleDomainOptions::soundSendRelayPort, true, false},
      {"sound receive session", &QVJingleDomainOptions::soundReceiveRelayPort, false, false},
      {"video send relay", &QVJingleDomainOptions::videoSendRelayPort, true, true},
      {"video receive session", &QVJingleDomainOptions::videoReceiveRelayPort, false, true},
  };
  auto create = [](const Case& c, const QVJingleDomainOptions& options) -> qvjingle::QVJingleBaseChannel* {
    if (c.video) return QVJingleVideoChannel::Create(c.sender, nullptr, options);
    return QVJingleSoundChannel::Create(c.sender, options);
  };
  // The port the case names, as the channel bound it.
  auto bound_port = [](const Case& c, const qvjingle::QVJingleBaseChannel* channel) -> uint16_t {
    // The casts hold because |video| chose the class in the same way when the channel was created.
    if (c.video) return static_cast<const QVJingleVideoChannel*>(channel)->relay_port();
    return static_cast<const QVJingleSoundChannel*>(channel)->relay_port();
  };
  for (const Case& c : cases) {
    QVJingleDomainOptions options = JingleTestOptions();
    {
      // Another socket holds the port.
      LoopbackUdp holder;
      ASSERT_TRUE(holder.Bind(0));
      // The holder keeps the port until the end of this block, so the creation below meets a port
      // in use.
      options.*c.port = holder.Port();
      std::unique_ptr<qvjingle::QVJingleBaseChannel> channel(create(c, options));
      EXPECT_EQ(channel, nullptr) << c.what;
    }
    // A second channel given the port a first one holds. The port comes from the
    // first channel itself: a port probed free could be taken by another process
    // before the first channel binds it.
    std::unique_ptr<qvjingle::QVJingleBaseChannel> first(create(c, options));
    ASSERT_NE(first, nullptr) << c.what;
    const uint16_t held = bound_port(c, first.get());
    // Port 0 would let the second channel bind wherever it liked, and its creation would not be
    // put to the test.
    ASSERT_NE(held, 0) << c.what;
    options.*c.port = held;
    std::unique_ptr<qvjingle::QVJingleBaseChannel> second(create(c, options));
    EXPECT_EQ(second, nullptr) << c.what;
    // The failed attempt must not disturb the channel that owns the port.
    EXPECT_EQ(bound_port(c, first.get()), held) << c.what;
  }
}

TEST(SoundRelayContainmentTest, EveryRelaySocketIsOnLoopback) {
  // Other threads of this process (objects of earlier tests on their way out, the
  // scheduler, resolvers) may open and close sockets meanwhile: the channels'
  // sockets are those that came with them and went with them, and among them are
  // the ports the channels name.
  auto inodes = [] {
    // Sockets are told apart by inode, since a port number can be closed and bound again by
    // someone else.
    std::set<unsigned long> out;
    for (const UdpSocket& s : OwnUdpSockets()) out.insert(s.inode);
    return out;
  };
  const std::set<unsigned long> before = inodes();
  const QVJingleDomainOptions options = JingleTestOptions();
  std::vector<std::unique_ptr<qvjingle::QVJingleBaseChannel>> channels;
  std::set<uint16_t> named;
  for (bool sender : {true, false}) {
    QVJingleSoundChannel* sound = QVJingleSoundChannel::Create(sender, options);
    QVJingleVideoChannel* video = QVJingleVideoChannel::Create(sender, nullptr, options);
    // Both pointers get an owner before the check, so if one creation fails the other channel is
    // still freed.
    channels.emplace_back(sound);
    channels.emplace_back(video);
    ASSERT_TRUE(sound && video) << sender;
    named.insert({sound->relay_port(), sound->source_port(), video->relay_port(), video->source_port()});
  }
  // Two roles, two kinds of channel and two ports each make 8; a smaller set would mean a shared
  // port.
  ASSERT_EQ(named.size(), 8u);
  std::vector<UdpSocket> added;
  // Must be taken while the channels live; the second snapshot follows their destruction, and the
  // difference picks out their sockets.
  for (const UdpSocket& s : OwnUdpSockets()) {
    if (!before.count(s.inode)) added.push_back(s);
  }
  channels.clear();
  const std::set<unsigned long> after = inodes();
  size_t made = 0;
  std::set<uint16_t> closed;
  for (const UdpSocket& s : added) {
    // Still open after the channels went, so it belongs to something else in the process.
    if (after.count(s.inode)) continue;
    ++made;
    closed.insert(s.port);
    EXPECT_EQ(s.ip, INADDR_LOOPBACK) << "port " << s.port;
  }
  // Per channel: the relay socket and the oRTP session's RTP and RTCP sockets, all
  // closed with the channel (a passing socket of another thread may add to them).
  EXPECT_GE(made, 12u);
  // This ties the result to the channels themselves, since sockets of other threads could make up
  // the number above.
  for (uint16_t port : named) EXPECT_TRUE(closed.count(port)) << "port " << port << " stayed open";
}

}  // namespace
}  // namespace qvtest
