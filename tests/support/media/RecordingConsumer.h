// A stand-in for the receiving pipeline owner ("VideoStreamer_Consumer"), which no
// platform provides yet: ScopedRecordingConsumer registers a factory of
// RecordingConsumer under that name for its scope. Every consumer made records its
// calls, the hub and renderers it was given and the current thread of the
// threading library at Init and Start into the scope's shared ConsumerRecord.
// A consumer disposes of itself on Stop, as the producer does.
//
// Threading: consumers may be driven from any thread; the record is guarded by
// its own mutex. Emit reaches the live consumer from the test's thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/FacilityFactory.h"
#include "media/QVVideoConsumer.h"

namespace talk_base {
class Thread;
}

namespace qvtest {

class RecordingConsumer;

class ConsumerRecord {
 public:
  struct Snapshot {
    std::vector<std::string> calls;  // "attach", "init", "start", "suspend", "resume", "stop"
    int made = 0;
    int live = 0;  // made and not yet stopped
    QVStreamHub* hub = nullptr;
    VideoFrameRender* video = nullptr;
    AudioRender* audio = nullptr;
    talk_base::Thread* initThread = nullptr;   // current thread at Init
    talk_base::Thread* startThread = nullptr;  // current thread at Start
  };

  Snapshot Get();
  // What the next Init answers (true unless set).
  void SetInitResult(bool result);
  // Waits (bounded by the long wait) until |call| was recorded |count| times.
  bool WaitForCall(const std::string& call, int count = 1);
  // Emits |code| on the event signal of the live consumer made last; false when
  // none lives.
  bool Emit(int code);

 private:
  friend class RecordingConsumer;
  std::mutex mutex_;
  std::condition_variable changed_;
  Snapshot state_;                         // guarded by mutex_
  bool init_result_ = true;                // guarded by mutex_
  RecordingConsumer* last_live_ = nullptr;  // guarded by mutex_
};

class RecordingConsumer : public QVVideoConsumer {
 public:
  explicit RecordingConsumer(std::shared_ptr<ConsumerRecord> record);
  ~RecordingConsumer() override;

  using QVVideoConsumer::Init;
  bool Init(VideoFrameRender* video, AudioRender* audio) override;
  void AttachTransport(QVStreamHub* hub) override;
  bool Start() override;
  // Records and disposes of the consumer.
  void Stop() override;
  void Suspend() override;
  void Resume() override;

 private:
  void Record(const std::string& call);
  std::shared_ptr<ConsumerRecord> record_;
};

// Registers the recording consumer as "VideoStreamer_Consumer" for its scope.
class ScopedRecordingConsumer : public FacilityFactory {
 public:
  ScopedRecordingConsumer();
  ~ScopedRecordingConsumer() override;
  ScopedRecordingConsumer(const ScopedRecordingConsumer&) = delete;
  ScopedRecordingConsumer& operator=(const ScopedRecordingConsumer&) = delete;

  void* Create(const std::string& name) override;
  ConsumerRecord& record() { return *record_; }

 private:
  std::shared_ptr<ConsumerRecord> record_ = std::make_shared<ConsumerRecord>();
  bool registered_ = false;
};

}  // namespace qvtest
