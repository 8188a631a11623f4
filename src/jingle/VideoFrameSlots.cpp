/*
 * Rebuilds video frames from RTP payloads in a ring of ten slots shared by a receive thread and a
 * reader. OnRtpPayload reads the trailer and copies the data; the first fragment of a newer frame
 * makes StartFrame publish the frame before it and claim a slot. NextFrame takes slots in the same
 * ring order, so a slot goes from free to filling, ready, held and back to free. The private
 * helpers take no lock themselves and rely on OnRtpPayload holding mutex_.
 */
#include "jingle/VideoFrameSlots.h"

#include <chrono>
#include <cstring>

#include "base/Logging.h"
#include "base/TimeUtils.h"
#include "jingle/LittleEndian.h"

namespace qvjingle {

namespace {

// A fragment sequence gap larger than this is a jump, not a loss.
constexpr uint32_t kVideoMaxCountedGap = 999;

}  // namespace

VideoFrameSlots::VideoFrameSlots(size_t slot_bytes) : slot_bytes_(slot_bytes) {
  // All buffers are allocated once, so receiving allocates none; at the default size the ten take
  // 10 MiB.
  for (Slot& slot : slots_) slot.buffer = std::make_unique<uint8_t[]>(slot_bytes_);
}

void VideoFrameSlots::DropFragment(const char* why) {
  ++fragments_dropped_;
  // DropFrame shares this flag, so the first drop of either kind silences the log for both while
  // the counters go on.
  if (!drop_logged_) {
    drop_logged_ = true;
    LOG(LS_WARNING) << "QVJingleVideoChannel: dropping " << why << " (logged once)";
  }
}

void VideoFrameSlots::DropFrame(const char* why) {
  ++frames_dropped_;
  if (!drop_logged_) {
    drop_logged_ = true;
    LOG(LS_WARNING) << "QVJingleVideoChannel: dropping frame " << current_id_ << ": " << why
                    << " (logged once)";
  }
}

void VideoFrameSlots::CountFragmentSequence(uint32_t sequence) {
  // 0 means that no number is known yet, so the first fragment sets the base and counts no loss.
  if (last_sequence_ == 0) {
    last_sequence_ = sequence;
    return;
  }
  // Unsigned arithmetic rejects steps back: after 5, number 8 gives a gap of 2, while a repeated 5
  // wraps to 4294967295 and is ignored.
  const uint32_t gap = sequence - last_sequence_ - 1;
  if (gap > kVideoMaxCountedGap) return;
  last_sequence_ = sequence;
  fragments_lost_ += gap;
  window_lost_ += gap;
}

void VideoFrameSlots::StartFrame(uint32_t frame_id, uint32_t length, uint32_t stamp) {
  if (current_id_ != 0 && current_slot_) {
    // The frame in progress becomes readable.
    current_slot_->length = current_length_;
    current_slot_->state = SlotState::kReady;
    ++completed_;
    ++window_completed_;
    // Moves only when a frame is published, so a dropped frame leaves no hole in the ring for the
    // reader to wait on.
    ++write_counter_;
    ready_.notify_all();
  }
  // Set before the checks, so a dropped frame is still the current one: its later fragments find
  // no slot and are ignored instead of starting it, and counting the drop, again.
  current_id_ = frame_id;
  current_length_ = length;
  current_slot_ = nullptr;
  if (length == 0 || length > slot_bytes_) {
    DropFrame(length == 0 ? "it is empty" : "it is longer than a slot");
    return;
  }
  Slot& slot = slots_[write_counter_ % kSlotCount];
  // With nine slots ready and one held, the next in the ring is the held one; the new frame is
  // given up and the waiting ones stay.
  if (slot.state != SlotState::kFree) {
    DropFrame("every slot waits for the reader");
    return;
  }
  slot.state = SlotState::kFilling;
  slot.frame_id = frame_id;
  slot.stamp = stamp;
  slot.length = 0;
  // Clears just this frame's bytes, so that a lost fragment does not show data of an earlier
  // frame.
  std::memset(slot.buffer.get(), 0, length);
  current_slot_ = &slot;
}

void VideoFrameSlots::OnRtpPayload(const uint8_t* payload, size_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!payload || length < kTrailerSize) {
    DropFragment("a payload shorter than its trailer");
    return;
  }
  const uint8_t* trailer = payload + length - kTrailerSize;
  const uint32_t sequence = ReadLE32(trailer);
  const uint32_t frame_id = ReadLE32(trailer + 4);
  const uint32_t frame_length = ReadLE32(trailer + 8);
  const uint32_t stamp = ReadLE32(trailer + 12);
  const uint32_t offset = ReadLE32(trailer + 16);
  const size_t data_length = length - kTrailerSize;
  if (frame_id == 0) {
    DropFragment("a fragment of frame 0");
    return;
  }
  const int64_t now = talk_base::TimeMillis();
  if (current_id_ == 0) {
    window_start_ms_ = now;
    window_lost_ = 0;
    window_completed_ = 0;
  }
  CountFragmentSequence(sequence);
  // Checked when a fragment arrives, so the counts stand still without traffic. A gap found by
  // this same fragment is cleared with the old window, while a frame it completes below counts in
  // the new one.
  if (now - window_start_ms_ >= kWindowMs) {
    window_start_ms_ = now;
    window_lost_ = 0;
    window_completed_ = 0;
  }
  if (frame_id > current_id_) StartFrame(frame_id, frame_length, stamp);
  // Fragments of older frames, and of a frame without a slot, are dropped.
  if (frame_id != current_id_ || !current_slot_) return;
  // The first test keeps the subtraction from wrapping. In a frame of 1000 bytes, 20 bytes at
  // offset 990 fail, as 20 is more than the 10 left.
  if (offset > current_length_ || data_length > current_length_ - offset) {
    DropFragment("a fragment that passes its frame's end");
    return;
  }
  if (data_length > 0) std::memcpy(current_slot_->buffer.get() + offset, payload, data_length);
}

int32_t VideoFrameSlots::NextFrame(uint8_t* descriptor, int64_t timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Done before the wait, so even a call that times out ends the validity of the previous
  // descriptor.
  if (held_) {
    held_->state = SlotState::kFree;
    held_ = nullptr;
  }
  Slot& slot = slots_[read_counter_ % kSlotCount];
  // Comparing with the count at entry lets a WakeUp end only waits already begun; an earlier one
  // is not kept for this call.
  const uint64_t wakeups = wakeups_;
  auto done = [&] { return closed_ || wakeups_ != wakeups || slot.state == SlotState::kReady; };
  ++waiting_readers_;
  if (timeout_ms < 0) {
    ready_.wait(lock, done);
  } else {
    ready_.wait_for(lock, std::chrono::milliseconds(timeout_ms), done);
  }
  --waiting_readers_;
  // Looks at the state and not at what ended the wait: a frame that is ready is delivered despite
  // a WakeUp or timeout, but not after Close.
  if (closed_ || slot.state != SlotState::kReady) return 0;
  slot.state = SlotState::kHeld;
  held_ = &slot;
  ++read_counter_;
  WriteLE32(descriptor, slot.frame_id);
  WriteLE32(descriptor + 4, slot.length);
  WriteLE32(descriptor + 8, slot.stamp);
  WriteLE32(descriptor + 12, 0);
  WriteLE64(descriptor + 16, reinterpret_cast<uintptr_t>(slot.buffer.get()));
  return static_cast<int32_t>(slot.length);
}

// Slots and counters stay as they are, so frames already complete can be read after Open.
void VideoFrameSlots::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  ready_.notify_all();
}

void VideoFrameSlots::Open() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = false;
}

void VideoFrameSlots::WakeUp() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++wakeups_;
  ready_.notify_all();
}

int VideoFrameSlots::waiting_readers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_readers_;
}

uint64_t VideoFrameSlots::frames_completed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return completed_;
}

uint64_t VideoFrameSlots::frames_dropped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_dropped_;
}

uint64_t VideoFrameSlots::fragments_dropped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fragments_dropped_;
}

uint64_t VideoFrameSlots::fragments_lost() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fragments_lost_;
}

uint32_t VideoFrameSlots::window_fragments_lost() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return window_lost_;
}

uint32_t VideoFrameSlots::window_frames_completed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return window_completed_;
}

}  // namespace qvjingle
