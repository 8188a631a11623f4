// A pipeline stage that records the audio packets reaching its input 1, to stand
// in for the audio encoder (raw packets of a reader) or for what follows an encoder
// (encoded packets). For each packet it keeps the type, Size, stamp and the thread
// that delivered it, and copies the data while it is valid: an encoded packet's
// Size payload bytes, or a raw packet's two channel buffers (AudioBufferList).
//
// Block() makes the next packet wait inside OnDataReady until Unblock (a bounded
// wait: after kLongWaitMs × 3 it goes on by itself and counts a time-out), so a
// test can stall whatever delivers into the probe.
//
// Threading: input 1 runs on the delivering thread; controls and observations are
// safe from any thread. Waits take a deadline.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/VSPipelineStage.h"

namespace qvtest {

class AudioProbeStage : public VSPipelineStage {
 public:
  enum class Kind { kEncoded, kRaw };
  struct Packet {
    int type = 0;
    uint32_t size = 0;
    uint32_t stamp = 0;
    bool hasData = false;
    // kEncoded: the payload.
    std::vector<uint8_t> payload;
    // kRaw: the channel buffers, and how many the list named.
    uint32_t bufferCount = 0;
    std::vector<uint8_t> left;
    std::vector<uint8_t> right;
    std::thread::id thread;
    // The delivering thread's OS name.
    std::string threadName;
  };

  explicit AudioProbeStage(Kind kind = Kind::kEncoded) : kind_(kind) {}

  bool Init() override { return true; }
  void OnDataReady(int type, void* packet) override;
  void OnControlReady(int type, void* data) override {}

  // The next packet waits in OnDataReady until Unblock.
  void Block();
  void Unblock();
  // Waits until a packet waits in OnDataReady.
  bool WaitUntilBlocked(int timeoutMs);
  int BlockTimeouts();

  std::vector<Packet> Packets();
  size_t PacketCount();
  bool WaitForPackets(size_t count, int timeoutMs);

 private:
  const Kind kind_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool block_next_ = false;      // guarded by mutex_
  bool blocked_ = false;         // guarded by mutex_
  int block_timeouts_ = 0;       // guarded by mutex_
  std::vector<Packet> packets_;  // guarded by mutex_
};

}  // namespace qvtest
