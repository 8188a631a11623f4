/*
 * Supplies the relay-channel tests with hand-built packets, a view of the process's own UDP
 * sockets, a packet recorder and a fixture that runs two connected sessions. The fixture creates
 * the session pair first, then an engine for each side; a test then calls Initiate and Accept and
 * makes its channels. Channels are created and deleted on the worker thread through OnWorker, and
 * channels_ lists those still to be deleted. Teardown goes in the opposite order, because deleting
 * a channel still needs the pair's threads.
 */
#include "RelayTestSupport.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

#include "jingle/ContentDescriptions.h"
#include "jingle/LittleEndian.h"
#include "support/kit/KitTime.h"

namespace qvtest {

namespace {

void PutLE32(std::vector<char>* out, uint32_t value) {
  uint8_t bytes[4];
  qvjingle::WriteLE32(bytes, value);
  out->insert(out->end(), bytes, bytes + 4);
}

// Each call builds new content objects, so the offer and the answer share none.
qvjingle::SessionDescription* MediaDescription() {
  auto* description = new qvjingle::SessionDescription;
  description->AddContent(qvjingle::kContentNameAudio, qvjingle::kNsJingleRtp, new qvjingle::AudioContentDescription);
  description->AddContent(qvjingle::kContentNameVideo, qvjingle::kNsJingleRtp, new qvjingle::VideoContentDescription);
  return description;
}

// On Linux a socket's entry in /proc/self/fd is a link reading like "socket:[12345]". Files, pipes
// and the directory handle opened here do not match that pattern. Sockets of other kinds are
// collected too, and drop out later because the UDP table does not list them.
std::set<unsigned long> OwnSocketInodes() {
  std::set<unsigned long> inodes;
  DIR* dir = opendir("/proc/self/fd");
  // An empty set makes OwnUdpSockets return an empty list, since no inode can match.
  if (!dir) return inodes;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    char target[128] = {};
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    // readlink writes no terminating zero. The zeroed buffer and the byte held back keep the
    // target a valid string for sscanf.
    const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
    unsigned long inode = 0;
    if (n > 0 && std::sscanf(target, "socket:[%lu]", &inode) == 1) inodes.insert(inode);
  }
  closedir(dir);
  return inodes;
}

}  // namespace

std::vector<char> RtpPacket(uint16_t sequence, uint32_t time_stamp, uint32_t ssrc, const std::vector<char>& payload) {
  // RTP header fields are big-endian, unlike the lengths and trailers below: sequence 0x0102 is
  // sent as 01 02. The first byte sets version 2 with no padding, extension or contributing
  // sources, so the header is 12 bytes and the payload follows directly.
  std::vector<char> out = {static_cast<char>(0x80), 0,
                           static_cast<char>(sequence >> 8), static_cast<char>(sequence & 0xFF),
                           static_cast<char>(time_stamp >> 24), static_cast<char>(time_stamp >> 16),
                           static_cast<char>(time_stamp >> 8), static_cast<char>(time_stamp),
                           static_cast<char>(ssrc >> 24), static_cast<char>(ssrc >> 16),
                           static_cast<char>(ssrc >> 8), static_cast<char>(ssrc)};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// "abc" and "de" give 4 + 3 + 4 + 2 = 13 bytes.
std::vector<char> SoundPayload(const std::string& first, const std::string& second) {
  std::vector<char> out;
  PutLE32(&out, static_cast<uint32_t>(first.size()));
  out.insert(out.end(), first.begin(), first.end());
  PutLE32(&out, static_cast<uint32_t>(second.size()));
  out.insert(out.end(), second.begin(), second.end());
  return out;
}

std::vector<char> SoundPacket(const std::string& frame) {
  std::vector<char> out;
  PutLE32(&out, static_cast<uint32_t>(frame.size()));
  // The second header word is written as zero, so "abc" makes a packet of 8 + 3 = 11 bytes.
  PutLE32(&out, 0);
  out.insert(out.end(), frame.begin(), frame.end());
  return out;
}

std::vector<char> VideoFragment(const std::string& data, uint32_t sequence, uint32_t frame_id,
                                uint32_t frame_length, uint32_t stamp, uint32_t offset) {
  std::vector<char> out(data.begin(), data.end());
  // The order of this list is the wire order of the trailer, which comes after the data: "ab"
  // gives 22 bytes with the sequence at offset 2 and the offset field at 18.
  for (uint32_t value : {sequence, frame_id, frame_length, stamp, offset}) PutLE32(&out, value);
  return out;
}

std::vector<UdpSocket> OwnUdpSockets() {
  // The kernel's table covers the whole network namespace, so the inodes are what narrows it to
  // this process.
  const std::set<unsigned long> inodes = OwnSocketInodes();
  std::vector<UdpSocket> sockets;
  std::ifstream table("/proc/self/net/udp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits;
    unsigned long uid = 0, timeout = 0, inode = 0;
    // The queue pair and the timer pair are each printed as one word joined by a colon, which
    // makes the inode the tenth field.
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (!inodes.count(inode)) continue;
    unsigned int raw_ip = 0, port = 0;
    if (std::sscanf(local.c_str(), "%X:%X", &raw_ip, &port) != 2) continue;
    // The kernel prints the address as the number in memory (network order).
    sockets.push_back({ntohl(raw_ip), static_cast<uint16_t>(port), inode});
  }
  return sockets;
}

void PacketTap::OnPacket(qvjingle::TransportChannel* /*channel*/, const char* data, size_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The bytes are copied, so the record does not depend on the caller's buffer after the callback
  // returns.
  packets_.emplace_back(data, data + length);
}

std::vector<std::vector<char>> PacketTap::Packets() {
  std::lock_guard<std::mutex> lock(mutex_);
  return packets_;
}

bool PacketTap::WaitForCount(size_t count, int timeout_ms) {
  // Each check takes a fresh copy through Packets, so the mutex is not held between checks and
  // OnPacket can go on adding.
  return WaitUntil([&] { return Packets().size() >= count; }, timeout_ms);
}

void RelayChannelTest::SetUp() {
  // The virtual hooks are called here and not in a constructor, so the overrides of a derived
  // fixture take effect.
  options_ = Options();
  pair_ = std::make_unique<LoopbackSessionPair>(options_);
  engine_a_ = std::make_unique<TestMediaEngine>(options_, RelaysA());
  engine_b_ = std::make_unique<TestMediaEngine>(options_, RelaysB());
}

void RelayChannelTest::TearDown() {
  // The channels first (on the worker), then their media channels and the sessions.
  for (auto it = channels_.rbegin(); it != channels_.rend(); ++it) {
    qvjingle::BaseChannel* channel = *it;
    OnWorker([channel] { delete channel; });
  }
  channels_.clear();
  engine_a_.reset();
  engine_b_.reset();
  pair_.reset();
}

// A failed ASSERT leaves only this method. A test that must not go on has to check HasFatalFailure
// after the call; the same holds for Accept.
void RelayChannelTest::Initiate() { ASSERT_TRUE(pair_->Initiate(MediaDescription(), kLongWaitMs)); }

void RelayChannelTest::Accept() { ASSERT_TRUE(pair_->Accept(MediaDescription(), kLongWaitMs)); }

void RelayChannelTest::OnWorker(const std::function<void()>& task) {
  // The task is captured by reference and the channel makers read their result straight
  // afterwards, so both hops have to finish before this returns.
  pair_->OnSignaling([&] { tasks_.Invoke(pair_->worker(), task); });
}

qvjingle::SoundChannel* RelayChannelTest::MakeSoundChannel(qvjingle::BaseSession* session, TestMediaEngine* engine,
                                                           qvjingle::SoundMediaChannel* media, bool rtcp) {
  qvjingle::SoundChannel* channel = nullptr;
  OnWorker([&] {
    qvjingle::SoundMediaChannel* m = media ? media : engine->CreateSoundChannel();
    // The engine is passed along only with a media channel it made itself; for a given one the
    // argument is null. If the engine makes none, nothing is constructed and the caller gets null.
    if (m) channel = new qvjingle::SoundChannel(pair_->worker(), media ? nullptr : engine, m, session, "audio", rtcp);
  });
  if (channel) channels_.push_back(channel);
  return channel;
}

qvjingle::VideoChannel* RelayChannelTest::MakeVideoChannel(qvjingle::BaseSession* session, TestMediaEngine* engine,
                                                           qvjingle::VideoMediaChannel* media, bool rtcp) {
  qvjingle::VideoChannel* channel = nullptr;
  OnWorker([&] {
    qvjingle::VideoMediaChannel* m = media ? media : engine->CreateVideoChannel(nullptr);
    if (m) {
      channel = new qvjingle::VideoChannel(pair_->worker(), media ? nullptr : engine, m, session, "video", rtcp,
                                           nullptr);
    }
  });
  if (channel) channels_.push_back(channel);
  return channel;
}

void RelayChannelTest::Destroy(qvjingle::BaseChannel* channel) {
  OnWorker([channel] { delete channel; });
  // The entry is removed so that TearDown does not delete the channel a second time. After the
  // delete the pointer is only compared, not followed.
  for (auto it = channels_.begin(); it != channels_.end(); ++it) {
    if (*it == channel) {
      channels_.erase(it);
      break;
    }
  }
}

bool RelayChannelTest::WaitWritable(qvjingle::BaseChannel* channel) {
  return WaitUntil([channel] { return channel->writable(); });
}

}  // namespace qvtest
