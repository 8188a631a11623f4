/*
 * Copies slices into a list under mutex_ and detects concurrent entry with the atomic inside_.
 * OnDataReady raises that counter first and lowers it last, so the copy and the optional dwell
 * both count as being inside.
 */
#include "support/media/EncodedSliceRecorder.h"

#include <chrono>
#include <thread>

#include "media/VideoPacket.h"

namespace qvtest {

void EncodedSliceRecorder::OnDataReady(int type, void* packet) {
  // fetch_add gives the count before the increment, so anything but 0 means another call has not
  // left yet. The flag is never cleared.
  if (inside_.fetch_add(1) != 0) overlap_ = true;
  if (packet != nullptr) {
    const auto* video = static_cast<const VideoPacket*>(packet);
    Slice slice;
    slice.index = video->SliceIndex;
    slice.key = video->KeyFlag != 0;
    const auto* data = static_cast<const uint8_t*>(video->Data);
    if (data != nullptr) slice.bytes.assign(data, data + video->Size);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      slices_.push_back(std::move(slice));
    }
    changed_.notify_all();
  }
  // Sleeps without mutex_, so observers are not held up, but before the counter drops, which
  // widens the window for seeing an overlap.
  if (dwell_us_ > 0) std::this_thread::sleep_for(std::chrono::microseconds(dwell_us_.load()));
  inside_.fetch_sub(1);
}

std::vector<EncodedSliceRecorder::Slice> EncodedSliceRecorder::Slices() {
  std::lock_guard<std::mutex> lock(mutex_);
  return slices_;
}

std::vector<EncodedSliceRecorder::Slice> EncodedSliceRecorder::SlicesOf(uint32_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Slice> out;
  for (const Slice& s : slices_) {
    if (s.index == index) out.push_back(s);
  }
  return out;
}

size_t EncodedSliceRecorder::Count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return slices_.size();
}

bool EncodedSliceRecorder::WaitForCount(size_t count, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return slices_.size() >= count; });
}

}  // namespace qvtest
