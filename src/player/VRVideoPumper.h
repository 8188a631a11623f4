// A local stream of pace words for the pipeline's pace control while the feature
// sends through the relay transmitter: one "no change" word for every video packet
// the transmitter took (OnPacket), after one "pace source started" word at Start,
// so the pipeline runs at the transmitter's speed. It is served as the pace-control
// channel (0x800) by VRStreamHub; nothing travels over a network.
//
// States: 1000 made, 1001 after Init (opening), 1002 after Start (open), 1004 after
// Stop or Close (closed). Words queued before a stop stay queued; a read after the
// stop answers SR_ERROR.
//
// Ownership: made and deleted by the controller that serves the feature (its count
// is never raised, so Release is not used).
//
// Threading: OnPacket runs on the encoder's thread, the read on the pace-control
// thread, Init, Start and Stop on the controller's thread; Stop and Close may come
// from any thread and wake a waiting read. The word queue and its wake-up share one
// mutex; the state is atomic.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

#include "domain/QVStream.h"

class VRVideoPumper : public QVStream {
 public:
  static constexpr uint32_t kPaceNoChange = 0x66180000;
  static constexpr uint32_t kPaceSourceStarted = 0x66180001;
  // Words beyond this many unread ones are dropped (logged once): a pace reader that
  // stopped reading must not let the queue grow without end.
  static constexpr size_t kMaxQueuedWords = 4096;

  VRVideoPumper();
  ~VRVideoPumper() override;

  // 1001 opening, 1002 open, otherwise closed.
  talk_base::StreamState GetState() const override;
  // Nothing moves through these: SR_ERROR.
  talk_base::StreamResult Read(void* buffer, size_t length, size_t* read, int* error) override;
  talk_base::StreamResult Write(const void* data, size_t length, size_t* written,
                                int* error) override;
  talk_base::StreamResult WriteWithTimeout(const void* data, size_t length, size_t* written,
                                           int* error, int seconds, int microseconds) override;
  talk_base::StreamResult ReadAll(void* buffer, size_t length, size_t* read, int* error, int tries,
                                  int seconds, int microseconds) override;
  talk_base::StreamResult WriteAll(const void* data, size_t length, size_t* written,
                                   int* error) override;
  // Stops the pumper.
  void Close() override;
  // Takes the oldest word into the first 4 bytes of |buffer| (host byte order):
  // SR_SUCCESS with *read 4. Waits for a word while the pumper is open: (0, 0) and
  // negative seconds wait until a word comes or Stop; other pairs wait that long and
  // then answer SR_BLOCK (error 35), as does WakeUp. SR_ERROR (error 38) when the
  // pumper is not open or stops during the wait; SR_ERROR (EINVAL) when |length| is
  // below 4.
  talk_base::StreamResult ReadWithTimeout(void* buffer, size_t length, size_t* read, int* error,
                                          int seconds, int microseconds) override;
  // Ends a read in progress with SR_BLOCK.
  void WakeUp() override;

  // State 1001; true.
  bool Init();
  // State 1002 and the "pace source started" word; true.
  bool Start();
  // State 1004 unless already there; wakes a waiting read.
  void Stop();
  // Slot of the relay transmitter's pace signal: a video packet (low four bits of
  // |type| 0) queues a "no change" word while the pumper is open.
  void OnPacket(int type, void* packet);

  int State() const { return state_.load(); }
  // Unread words, for tests and diagnostics.
  size_t QueuedWords() const;

 private:
  void Queue(uint32_t word);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<uint32_t> words_;     // guarded by mutex_
  uint64_t wake_count_ = 0;        // guarded by mutex_
  bool overflow_logged_ = false;   // guarded by mutex_
  std::atomic<int> state_;
};
