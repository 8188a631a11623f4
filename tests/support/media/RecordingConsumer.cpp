/*
 * Supplies a video consumer that only notes what is called on it. Notes go to a ConsumerRecord
 * held by shared pointer, so a test can still read them after the consumer has deleted itself in
 * Stop. ScopedRecordingConsumer registers itself as the factory for the consumer name, and the
 * consumers it creates share its one record. The record's mutex guards the notes and the pointer
 * to the newest consumer.
 */
#include "support/media/RecordingConsumer.h"

#include <algorithm>
#include <chrono>

#include "base/ThreadManager.h"
#include "core/FacilityRegistry.h"
#include "support/kit/KitTime.h"

namespace qvtest {

ConsumerRecord::Snapshot ConsumerRecord::Get() {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

void ConsumerRecord::SetInitResult(bool result) {
  std::lock_guard<std::mutex> lock(mutex_);
  init_result_ = result;
}

bool ConsumerRecord::WaitForCall(const std::string& call, int count) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Compares the total so far, so calls made before the wait began count as well.
  return changed_.wait_for(lock, std::chrono::milliseconds(kLongWaitMs), [&] {
    return std::count(state_.calls.begin(), state_.calls.end(), call) >= count;
  });
}

bool ConsumerRecord::Emit(int code) {
  // The consumer cannot go meanwhile: its Stop takes this lock first.
  std::lock_guard<std::mutex> lock(mutex_);
  if (last_live_ == nullptr) return false;
  // Emitted with the record's mutex held: a handler must not, on this thread, query the record or
  // call a recording consumer, as both lock the same mutex.
  last_live_->SignalEvent.emit(last_live_, code);
  return true;
}

RecordingConsumer::RecordingConsumer(std::shared_ptr<ConsumerRecord> record)
    : record_(std::move(record)) {
  std::lock_guard<std::mutex> lock(record_->mutex_);
  ++record_->state_.made;
  ++record_->state_.live;
  record_->last_live_ = this;
}

RecordingConsumer::~RecordingConsumer() {
  std::lock_guard<std::mutex> lock(record_->mutex_);
  --record_->state_.live;
  // Cleared only by the newest consumer. If A and then B are made, A's end leaves B as the target,
  // while B's end leaves none even if A still lives.
  if (record_->last_live_ == this) record_->last_live_ = nullptr;
}

void RecordingConsumer::Record(const std::string& call) {
  std::lock_guard<std::mutex> lock(record_->mutex_);
  record_->state_.calls.push_back(call);
  record_->changed_.notify_all();
}

// The call is noted even when the answer is false, and the notes and the answer are handled under
// one lock.
bool RecordingConsumer::Init(VideoFrameRender* video, AudioRender* audio) {
  std::lock_guard<std::mutex> lock(record_->mutex_);
  record_->state_.calls.push_back("init");
  record_->state_.video = video;
  record_->state_.audio = audio;
  record_->state_.initThread = talk_base::ThreadManager::CurrentThread();
  record_->changed_.notify_all();
  return record_->init_result_;
}

void RecordingConsumer::AttachTransport(QVStreamHub* hub) {
  std::lock_guard<std::mutex> lock(record_->mutex_);
  record_->state_.calls.push_back("attach");
  record_->state_.hub = hub;
  record_->changed_.notify_all();
}

bool RecordingConsumer::Start() {
  std::lock_guard<std::mutex> lock(record_->mutex_);
  record_->state_.calls.push_back("start");
  record_->state_.startThread = talk_base::ThreadManager::CurrentThread();
  record_->changed_.notify_all();
  return true;
}

void RecordingConsumer::Stop() {
  // Record has released the mutex by the time the destructor takes it again. A waiter woken by
  // "stop" may therefore still see this consumer counted as live. The object must come from new,
  // and the caller must not touch it afterwards.
  Record("stop");
  delete this;
}

void RecordingConsumer::Suspend() { Record("suspend"); }

void RecordingConsumer::Resume() { Record("resume"); }

ScopedRecordingConsumer::ScopedRecordingConsumer() {
  registered_ = DefaultFacilityRegistry()->RegisterFactory("VideoStreamer_Consumer", this);
}

ScopedRecordingConsumer::~ScopedRecordingConsumer() {
  // Skipped when registration failed, so a factory that someone else registered under the name
  // stays in place.
  if (registered_) DefaultFacilityRegistry()->UnregisterFactory("VideoStreamer_Consumer");
}

void* ScopedRecordingConsumer::Create(const std::string& name) {
  if (name != "VideoStreamer_Consumer") return nullptr;
  // Converted to the interface first, because a void pointer can only be turned back into the
  // exact type it came from.
  return static_cast<QVVideoConsumer*>(new RecordingConsumer(record_));
}

}  // namespace qvtest
