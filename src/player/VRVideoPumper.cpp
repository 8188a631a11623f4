/*
 * Turns packet notifications into a bounded queue of 32-bit pace words and hands them to a
 * blocking reader. Start and OnPacket append through Queue, ReadWithTimeout takes from the front,
 * and the other transfer calls refuse. One mutex guards the queue and the wake count, and one
 * condition variable announces a new word, a stop or a wake-up.
 */
#include "player/VRVideoPumper.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/Logging.h"
#include "player/QVFeatureTypes.h"

using talk_base::SR_BLOCK;
using talk_base::SR_ERROR;
using talk_base::SR_SUCCESS;
using talk_base::StreamResult;

namespace {

StreamResult PumperRefuses(int* error) {
  if (error != nullptr) *error = kQVStreamErrorClosed;
  return SR_ERROR;
}

}  // namespace

VRVideoPumper::VRVideoPumper() : state_(kQVFeatureState_Created) {}

VRVideoPumper::~VRVideoPumper() = default;

talk_base::StreamState VRVideoPumper::GetState() const {
  switch (state_.load()) {
    case kQVFeatureState_Initialised: return talk_base::SS_OPENING;
    case kQVFeatureState_Running: return talk_base::SS_OPEN;
    default: return talk_base::SS_CLOSED;
  }
}

StreamResult VRVideoPumper::Read(void*, size_t, size_t* read, int* error) {
  if (read != nullptr) *read = 0;
  return PumperRefuses(error);
}

StreamResult VRVideoPumper::Write(const void*, size_t, size_t* written, int* error) {
  if (written != nullptr) *written = 0;
  return PumperRefuses(error);
}

StreamResult VRVideoPumper::WriteWithTimeout(const void*, size_t, size_t* written, int* error, int,
                                             int) {
  if (written != nullptr) *written = 0;
  return PumperRefuses(error);
}

StreamResult VRVideoPumper::ReadAll(void*, size_t, size_t* read, int* error, int, int, int) {
  if (read != nullptr) *read = 0;
  return PumperRefuses(error);
}

StreamResult VRVideoPumper::WriteAll(const void*, size_t, size_t* written, int* error) {
  if (written != nullptr) *written = 0;
  return PumperRefuses(error);
}

void VRVideoPumper::Close() { Stop(); }

StreamResult VRVideoPumper::ReadWithTimeout(void* buffer, size_t length, size_t* read, int* error,
                                            int seconds, int microseconds) {
  if (read != nullptr) *read = 0;
  if (buffer == nullptr || length < sizeof(uint32_t)) {
    if (error != nullptr) *error = EINVAL;
    return SR_ERROR;
  }
  // Tested before the wait, so a read that begins after a stop is refused even while words are
  // still queued.
  if (state_.load() != kQVFeatureState_Running) return PumperRefuses(error);
  const int64_t millis = TimeoutToMillis(seconds, microseconds, -1);
  std::unique_lock<std::mutex> lock(mutex_);
  // The count is remembered so that only a WakeUp during this read ends it. With 3 at entry, a
  // WakeUp makes it 4 and the wait ends; the next read starts from 4 and waits again.
  const uint64_t wakes = wake_count_;
  auto ready = [&] {
    return !words_.empty() || state_.load() != kQVFeatureState_Running || wake_count_ != wakes;
  };
  if (millis < 0) {
    changed_.wait(lock, ready);
  } else {
    changed_.wait_for(lock, std::chrono::milliseconds(millis), ready);
  }
  // The queue is looked at before the state: a word that is there when the wait ends is delivered,
  // even if a stop or a WakeUp ended it. Only an empty queue leads to the closed or the held
  // answer.
  if (words_.empty()) {
    if (state_.load() != kQVFeatureState_Running) return PumperRefuses(error);
    if (error != nullptr) *error = kQVStreamErrorHeld;
    return SR_BLOCK;
  }
  const uint32_t word = words_.front();
  words_.pop_front();
  std::memcpy(buffer, &word, sizeof(word));
  if (read != nullptr) *read = sizeof(word);
  return SR_SUCCESS;
}

void VRVideoPumper::WakeUp() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++wake_count_;
  changed_.notify_all();
}

bool VRVideoPumper::Init() {
  state_.store(kQVFeatureState_Initialised);
  return true;
}

bool VRVideoPumper::Start() {
  state_.store(kQVFeatureState_Running);
  Queue(kPaceSourceStarted);
  return true;
}

void VRVideoPumper::Stop() {
  // The state changes under the mutex so that a reader between testing its condition and going to
  // sleep cannot miss the notification.
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_.load() == kQVFeatureState_Stopped) return;
  state_.store(kQVFeatureState_Stopped);
  changed_.notify_all();
}

void VRVideoPumper::OnPacket(int type, void* /*packet*/) {
  // Only the low four bits decide: 0x20 queues a word, 0x21 does not.
  if (state_.load() == kQVFeatureState_Running && (type & 0x0F) == 0) Queue(kPaceNoChange);
}

size_t VRVideoPumper::QueuedWords() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return words_.size();
}

void VRVideoPumper::Queue(uint32_t word) {
  std::lock_guard<std::mutex> lock(mutex_);
  // At the limit the new word is dropped and the older ones stay. The log flag is not reset, so a
  // pumper warns once in its lifetime.
  if (words_.size() >= kMaxQueuedWords) {
    if (!overflow_logged_) {
      LOG(LS_WARNING) << "VRVideoPumper: " << kMaxQueuedWords
                      << " pace words unread; further words are dropped";
      overflow_logged_ = true;
    }
    return;
  }
  words_.push_back(word);
  changed_.notify_all();
}
