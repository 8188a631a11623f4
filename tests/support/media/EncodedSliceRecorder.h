// A pipeline stage that stands in for the streaming gate behind a video encoder: it
// copies every VideoPacket that reaches its input 1 (slice index, payload, key
// flag) and notices when two threads are inside its input at once (the encoder
// must serialise its slices' emissions).
//
// Threading: input 1 runs on the encoder's slice threads; the observations on any
// thread. Records have a mutex; waits take a deadline.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "media/VSPipelineStage.h"

namespace qvtest {

class EncodedSliceRecorder : public VSPipelineStage {
 public:
  struct Slice {
    uint32_t index = 0;
    std::vector<uint8_t> bytes;
    bool key = false;
  };

  bool Init() override { return true; }
  void OnDataReady(int type, void* packet) override;
  void OnControlReady(int type, void* data) override {}

  std::vector<Slice> Slices();
  // The payloads of slice |index|, in arrival order.
  std::vector<Slice> SlicesOf(uint32_t index);
  size_t Count();
  // Waits until at least |count| slices arrived; false at the deadline.
  bool WaitForCount(size_t count, int timeoutMs);
  // Whether two emissions ever overlapped.
  bool SawOverlap() const { return overlap_.load(); }
  // Stays this long inside each emission, so that overlapping ones show.
  void SetDwellMicros(int micros) { dwell_us_ = micros; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Slice> slices_;  // guarded by mutex_
  std::atomic<int> inside_{0};
  std::atomic<bool> overlap_{false};
  std::atomic<int> dwell_us_{0};
};

}  // namespace qvtest
