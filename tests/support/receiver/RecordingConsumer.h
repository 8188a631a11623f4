// A stand-in for the receiving pipeline owner ("VideoStreamer_Consumer"), which no
// platform provides yet: ScopedRecordingConsumer registers a factory of
// RecordingConsumer under that name for its scope. Every consumer made records its
// calls, the hub and renderers it was given and the current thread of the
// threading library at Init and Start into the scope's shared ConsumerRecord.
// A consumer disposes of itself on Stop, as the producer does.
//
// Decoding: a consumer started with a hub that lists a video slice-0 stream reads
// the peer's media as the receiver does (a TestReceiver over the hub's streams:
// slice 0, the pace words, audio and its setting, in the LAN layout when the hub
// lists one stream under two types), gives the pace credits the sender waits for,
// and decodes slice 0 as it arrives. The record keeps the last picture, the count
// of pictures of every consumer of the scope and the first receiver failure. When
// the peer's slice-0 stream ends before Stop, the consumer reports 1007 on its
// event signal (from the reading thread), as a receiving pipeline ends its run.
// Stop ends the reading before the consumer goes. A hub without that stream is
// only recorded.
//
// Video mode: a consumer made while the player board of its feature (the thread's
// feature board at Init) holds 1 under "QV_VS_Config_Stream_Mode" reads the slice-0
// stream as the relay transmitter sends it instead: frames of a 4-byte
// little-endian length, a 4-byte tick and that many MPEG-TS bytes. It gathers the
// TS and demuxes and decodes it (qvtest::Demux) every few frames; the pictures
// count as above (the last one keeps its luma). No pace credits are given: the
// sender paces itself.
//
// Threading: consumers may be driven from any thread; the record is guarded by
// its own mutex. Emit reaches the live consumer from the test's thread. Pictures
// are recorded on the receiver's reading thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/FacilityFactory.h"
#include "media/QVVideoConsumer.h"
#include "support/kit/KitTime.h"
#include "support/media/H264SliceDecoder.h"

class QVStream;

namespace talk_base {
class Thread;
}

namespace qvtest {

class ConsumerTsReader;
class RecordingConsumer;
class TestReceiver;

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

  // Pictures decoded by the consumers of the scope, all told.
  int Pictures();
  // Waits until Pictures() reaches |count|; false after |ms| or once a receiver
  // failed.
  bool WaitForPictures(int count, int ms = kLongWaitMs);
  // The last picture decoded (empty before the first).
  DecodedLuma LastPicture();
  // The first failure of a consumer's receiver; empty when none failed.
  std::string Failure();

 private:
  friend class ConsumerTsReader;
  friend class RecordingConsumer;
  void AddPicture(const DecodedLuma& picture);
  // |count| more pictures, |last| the last of them.
  void AddPictures(int count, const DecodedLuma& last);
  void AddFailure(const std::string& failure);

  std::mutex mutex_;
  std::condition_variable changed_;
  Snapshot state_;                         // guarded by mutex_
  bool init_result_ = true;                // guarded by mutex_
  RecordingConsumer* last_live_ = nullptr;  // guarded by mutex_
  int pictures_ = 0;                       // guarded by mutex_
  DecodedLuma last_picture_;               // guarded by mutex_
  std::string failure_;                    // guarded by mutex_
};

class RecordingConsumer : public QVVideoConsumer {
 public:
  explicit RecordingConsumer(std::shared_ptr<ConsumerRecord> record);
  ~RecordingConsumer() override;

  using QVVideoConsumer::Init;
  bool Init(VideoFrameRender* video, AudioRender* audio) override;
  void AttachTransport(QVStreamHub* hub) override;
  // Records; starts decoding when the hub lists a slice-0 stream.
  bool Start() override;
  // Ends the decoding, records and disposes of the consumer.
  void Stop() override;
  void Suspend() override;
  void Resume() override;

 private:
  void Record(const std::string& call);
  void StartDecoding();
  void StopDecoding();

  std::shared_ptr<ConsumerRecord> record_;
  // Touched by AttachTransport, Start and Stop, which come one at a time.
  QVStreamHub* hub_ = nullptr;
  std::unique_ptr<TestReceiver> receiver_;
  // Video mode (read at Init) and its reader.
  bool video_mode_ = false;
  std::unique_ptr<ConsumerTsReader> ts_reader_;
  // The distinct streams the receiver reads, each with a reference of ours.
  std::vector<QVStream*> held_;
};

// Whether |picture| is the test screen of the conference and desktop tests: white
// with a black top-left quadrant (mean luma away from the edges of each quadrant:
// below 40 in the top left, above 200 in the other three).
bool ShowsBlackQuadrant(const DecodedLuma& picture);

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
