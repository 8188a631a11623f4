// Helpers of the relay-channel tests: a loopback session pair whose sound and video
// contents (plain ICE on 127.0.0.1) carry the RTP transport channels, RTP packets
// and sound payloads built by hand, a tap on a transport channel, and the UDP
// sockets this process has bound.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "jingle/BaseChannel.h"
#include "jingle/SoundChannel.h"
#include "jingle/TaskHandler.h"
#include "jingle/TransportChannel.h"
#include "jingle/VideoChannel.h"
#include "support/jingle/JingleTestOptions.h"
#include "support/jingle/LoopbackSessionPair.h"
#include "support/jingle/TestMediaEngine.h"

namespace qvtest {

// An RTP packet as a peer's oRTP would send it: version 2, payload type 0.
std::vector<char> RtpPacket(uint16_t sequence, uint32_t time_stamp, uint32_t ssrc,
                            const std::vector<char>& payload);
// A sound payload of two frames: {L1} f1 {L2} f2 (little-endian lengths).
std::vector<char> SoundPayload(const std::string& first, const std::string& second);
// A producer packet of the sound writer: {L, 0} and the frame.
std::vector<char> SoundPacket(const std::string& frame);
// A video fragment: the data and its 20-byte trailer.
std::vector<char> VideoFragment(const std::string& data, uint32_t sequence, uint32_t frame_id,
                                uint32_t frame_length, uint32_t stamp, uint32_t offset);

// The UDP sockets of this process: local IPv4 address (host order), port and the
// socket's inode (which tells a socket from a later one on the same port).
struct UdpSocket {
  uint32_t ip = 0;
  uint16_t port = 0;
  unsigned long inode = 0;
};
std::vector<UdpSocket> OwnUdpSockets();

// Packets that one transport channel delivered on the worker.
class PacketTap : public sigslot::has_slots<> {
 public:
  void OnPacket(qvjingle::TransportChannel* channel, const char* data, size_t length);
  std::vector<std::vector<char>> Packets();
  // True once |count| packets came, false after |timeout_ms|.
  bool WaitForCount(size_t count, int timeout_ms);

 private:
  std::mutex mutex_;
  std::vector<std::vector<char>> packets_;
};

// A session pair with an "audio" and a "video" content; the initiator (A) and the
// receiver (B) each have a media engine that makes relay channels in the direction
// the test asks for.
class RelayChannelTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Options for the pair and the engines; set before SetUp's pair exists.
  virtual QVJingleDomainOptions Options() { return JingleTestOptions(); }
  // The relays each side's engine makes.
  virtual TestMediaEngine::Relays RelaysA() { return TestMediaEngine::Relays::kSend; }
  virtual TestMediaEngine::Relays RelaysB() { return TestMediaEngine::Relays::kReceive; }

  // Sends the offer: both sides have the contents (not connected yet).
  void Initiate();
  // Sends the answer; true once both sides reached their accept state.
  void Accept();
  // Runs |task| on the worker while the signalling thread waits, as the channel
  // manager does.
  void OnWorker(const std::function<void()>& task);

  // Channels made on the worker (see OnWorker) with the engine's media channel, or
  // a given one. Destroyed in TearDown unless destroyed before.
  qvjingle::SoundChannel* MakeSoundChannel(qvjingle::BaseSession* session, TestMediaEngine* engine,
                                           qvjingle::SoundMediaChannel* media, bool rtcp);
  qvjingle::VideoChannel* MakeVideoChannel(qvjingle::BaseSession* session, TestMediaEngine* engine,
                                           qvjingle::VideoMediaChannel* media, bool rtcp);
  void Destroy(qvjingle::BaseChannel* channel);

  // Waits until |channel| is writable.
  bool WaitWritable(qvjingle::BaseChannel* channel);

  QVJingleDomainOptions options_;
  std::unique_ptr<LoopbackSessionPair> pair_;
  std::unique_ptr<TestMediaEngine> engine_a_;
  std::unique_ptr<TestMediaEngine> engine_b_;
  std::vector<qvjingle::BaseChannel*> channels_;
  qvjingle::TaskHandler tasks_;
};

}  // namespace qvtest
