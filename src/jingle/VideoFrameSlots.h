// Reassembly of the video relay's frames: each received RTP payload is frame data
// followed by a 20-byte fragment trailer; whole frames wait in ten slots for the
// reader, who takes them one at a time as 24-byte descriptors.
//
// Fragment trailer (the last 20 bytes of a payload):
//   offset 0   u32 LE  fragment sequence number
//   offset 4   u32 LE  frame id (frames are numbered upwards from 1)
//   offset 8   u32 LE  frame length in bytes
//   offset 12  u32 LE  stamp of the frame
//   offset 16  u32 LE  offset of this fragment's data in the frame
//
// Frame descriptor (what a read hands out):
//   offset 0   u32 LE  frame id
//   offset 4   i32 LE  frame length
//   offset 8   u32 LE  stamp
//   offset 12  u32     0
//   offset 16  u64 LE  address of the frame's first byte (inside its slot)
//
// Frames: a frame becomes readable when the first fragment of a later frame arrives;
// missing fragments leave zeros. A fragment of an older frame changes nothing.
// Dropped (counted, logged once per object): a payload under 20 bytes, frame id 0,
// a frame longer than a slot or empty, a fragment whose data passes the frame's end;
// and a whole frame when all ten slots wait for the reader (the writer never waits).
// Lost fragments count forward sequence gaps only (at most 999; a larger jump or a
// step back counts nothing and keeps the last number).
//
// Hand-over: a slot the reader took stays his until his next NextFrame, so a
// descriptor's bytes stay valid until then.
//
// Threading: OnRtpPayload on the receive thread; NextFrame on one reader thread at a
// time; Close and the counters from any thread. One lock over the slots.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace qvjingle {

class VideoFrameSlots {
 public:
  static constexpr size_t kSlotCount = 10;
  static constexpr size_t kDefaultSlotBytes = 1048576;
  static constexpr size_t kTrailerSize = 20;
  static constexpr size_t kDescriptorSize = 24;
  // Statistics windows.
  static constexpr int64_t kWindowMs = 200;

  explicit VideoFrameSlots(size_t slot_bytes = kDefaultSlotBytes);
  VideoFrameSlots(const VideoFrameSlots&) = delete;
  VideoFrameSlots& operator=(const VideoFrameSlots&) = delete;

  void OnRtpPayload(const uint8_t* payload, size_t length);

  // Gives back the slot of the previous frame, then waits up to |timeout_ms| (-1: no
  // limit) for the next complete frame and writes its descriptor. The frame's
  // length, 0 when none came in time or the slots were closed.
  int32_t NextFrame(uint8_t* descriptor, int64_t timeout_ms);
  // Ends every wait; NextFrame answers 0 at once from now on, until Open.
  void Close();
  void Open();
  // Ends the waits in progress once.
  void WakeUp();
  // Readers inside NextFrame's wait now (counted under the lock, so a Close or
  // WakeUp after this answered reaches them).
  int waiting_readers() const;

  size_t slot_bytes() const { return slot_bytes_; }
  uint64_t frames_completed() const;
  uint64_t frames_dropped() const;
  uint64_t fragments_dropped() const;
  uint64_t fragments_lost() const;
  // The present window's counts.
  uint32_t window_fragments_lost() const;
  uint32_t window_frames_completed() const;

 private:
  enum class SlotState { kFree, kFilling, kReady, kHeld };
  struct Slot {
    SlotState state = SlotState::kFree;
    uint32_t frame_id = 0;
    uint32_t length = 0;
    uint32_t stamp = 0;
    std::unique_ptr<uint8_t[]> buffer;
  };

  void CountFragmentSequence(uint32_t sequence);
  void StartFrame(uint32_t frame_id, uint32_t length, uint32_t stamp);
  void DropFragment(const char* why);
  void DropFrame(const char* why);

  const size_t slot_bytes_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  Slot slots_[kSlotCount];
  bool closed_ = false;
  uint64_t wakeups_ = 0;
  int waiting_readers_ = 0;

  // Receive thread's state (under mutex_).
  uint32_t current_id_ = 0;
  uint32_t current_length_ = 0;
  Slot* current_slot_ = nullptr;  // null while the current frame is dropped
  uint64_t write_counter_ = 0;
  uint32_t last_sequence_ = 0;
  int64_t window_start_ms_ = 0;
  uint32_t window_lost_ = 0;
  uint32_t window_completed_ = 0;
  uint64_t completed_ = 0;
  uint64_t frames_dropped_ = 0;
  uint64_t fragments_dropped_ = 0;
  uint64_t fragments_lost_ = 0;
  bool drop_logged_ = false;

  // Reader's state (under mutex_).
  uint64_t read_counter_ = 0;
  Slot* held_ = nullptr;
};

}  // namespace qvjingle
