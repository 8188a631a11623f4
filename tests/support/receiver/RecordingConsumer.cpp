/*
 * Plays the video consumer of a player pipeline for tests: a registered factory hands out
 * consumers that log every call into a shared record and really read the hub's streams. Init
 * settles the mode from the calling thread's board and AttachTransport supplies the hub, so both
 * must precede Start. Start then reads slice 0 either as framed TS, decoded in batches, or through
 * a TestReceiver. Both report pictures and failures to the record and signal the consumer's end
 * event when the stream ends. Tests wait on the record, which shared ownership keeps alive after a
 * consumer's Stop has deleted it.
 */
#include "support/receiver/RecordingConsumer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <utility>

#include "base/ThreadManager.h"
#include "core/FacilityRegistry.h"
#include "core/QVObj.h"
#include "core/QVPropertySheet.h"
#include "domain/ChannelType.h"
#include "domain/QVPlayerBulletinBoard.h"
#include "domain/QVStream.h"
#include "domain/QVStreamHub.h"
#include "player/QVFeatureBulletinBoard.h"
#include "support/media/TsDemux.h"
#include "support/receiver/TestReceiver.h"

namespace qvtest {

namespace {

// The event a pipeline owner reports when its run ends (QVFeatureState 1007).
constexpr int kStreamEndCode = 1007;

// Mean luma of a rectangle that lies inside |picture|.
double ConsumerMeanLuma(const DecodedLuma& picture, int left, int top, int width, int height) {
  double sum = 0;
  for (int y = top; y < top + height; ++y) {
    for (int x = left; x < left + width; ++x) {
      // The row stride is the picture's width, not the rectangle's.
      sum += picture.y[static_cast<size_t>(y) * static_cast<size_t>(picture.width) +
                       static_cast<size_t>(x)];
    }
  }
  return sum / (static_cast<double>(width) * height);
}

// Whether the player board of the calling thread's feature board asks for video
// mode.
bool ConsumerBoardAsksVideoMode() {
  // The lookup is per thread, so the answer depends on who asks: Init must run on the thread that
  // owns the feature board.
  auto* feature = static_cast<QVFeatureBulletinBoard*>(
      DefaultFacilityRegistry()->GetThreadObject(kQVFeatureBulletinBoardObjectName));
  if (feature == nullptr || feature->PlayerBoard == nullptr ||
      feature->PlayerBoard->m_PropertySheet == nullptr) {
    return false;
  }
  QVObj mode;
  // A missing property, one that is not an integer and any value but 1 all mean no video mode.
  return feature->PlayerBoard->m_PropertySheet->GetProperty("QV_VS_Config_Stream_Mode", mode) &&
         mode.IsInteger() && mode.ToInt32() == 1;
}

}  // namespace

// Reads the relay transmitter's frames from the slice-0 stream on a thread of its
// own until it is deleted or the stream ends.
class ConsumerTsReader {
 public:
  // Frames beyond this length are refused (the reader fails).
  static constexpr uint32_t kMaxFrame = 4u << 20;
  // Gathered TS beyond this is dropped: the pictures of a test come well before.
  static constexpr size_t kMaxGathered = 64u << 20;
  // Payload frames between two decodes.
  static constexpr int kDecodeEvery = 8;

  ConsumerTsReader(QVStream* stream, std::shared_ptr<ConsumerRecord> record,
                   std::function<void()> onEnd)
      : stream_(stream), record_(std::move(record)), on_end_(std::move(onEnd)) {
    // Started in the body, when every member is already constructed, because Run uses them at
    // once.
    thread_ = std::thread([this] { Run(); });
  }
  // The flag is set before the wake-up, so that a read returning because of it finds the flag. The
  // join means this must not run on the reading thread, hence not from within on_end_ either.
  ~ConsumerTsReader() {
    stop_ = true;
    stream_->WakeUp();
    thread_.join();
  }
  ConsumerTsReader(const ConsumerTsReader&) = delete;
  ConsumerTsReader& operator=(const ConsumerTsReader&) = delete;

 private:
  void Run() {
    uint8_t header[8];
    std::vector<uint8_t> dropped;
    int frames = 0;
    while (ReadExactly(header, sizeof(header))) {
      // The length is the header's first four bytes, little-endian: 00 10 00 00 is 4096. The other
      // four are read and ignored.
      const uint32_t length = static_cast<uint32_t>(header[0]) |
                              (static_cast<uint32_t>(header[1]) << 8) |
                              (static_cast<uint32_t>(header[2]) << 16) |
                              (static_cast<uint32_t>(header[3]) << 24);
      // Checked before any buffer grows to the announced length. This way out records a failure
      // and does not call on_end_.
      if (length > kMaxFrame) {
        record_->AddFailure("a TS frame of " + std::to_string(length) + " bytes");
        return;
      }
      if (length == 0) continue;
      uint8_t* into = nullptr;
      // A frame that no longer fits is still read, into a scratch buffer, since the next header
      // can only be found after its payload. The target is taken after the resize, which may move
      // the buffer.
      if (ts_.size() + length <= kMaxGathered) {
        ts_.resize(ts_.size() + length);
        into = ts_.data() + ts_.size() - length;
      } else {
        dropped.resize(length);
        into = dropped.data();
      }
      if (!ReadExactly(into, length)) break;
      // Only gathered frames count: 20 of them cause decodes after the 8th and the 16th.
      if (into != dropped.data() && ++frames % kDecodeEvery == 0) Decode();
    }
    // An end caused by the destructor is not reported, only one that came from the stream.
    if (!stop_) on_end_();
  }

  // Exactly |length| bytes; false once stopped or at the stream's end or failure.
  bool ReadExactly(uint8_t* data, size_t length) {
    size_t got = 0;
    while (got < length) {
      if (stop_) return false;
      size_t read = 0;
      int error = 0;
      const talk_base::StreamResult result =
          stream_->ReadWithTimeout(data + got, length - got, &read, &error, 0, 200000);
      // A larger count would make the remaining length wrap around in the next pass.
      if (read > length - got) return false;
      got += read;
      // Bytes are counted before the result is judged, so a partial read is kept. A blocked read
      // just goes round again, which is where stop_ is seen.
      if (result == talk_base::SR_SUCCESS || result == talk_base::SR_BLOCK) continue;
      return false;
    }
    return true;
  }

  // Decodes everything gathered since the start again, so the demuxer's count is a running total
  // and only the growth is reported: 9 decoded with counted_ at 5 adds 4.
  void Decode() {
    if (folder_.Path().empty()) return;
    const std::string path = folder_.File("received.ts");
    WriteFile(path, ts_);
    const Demuxed demuxed = Demux(path, 0, 0);
    int decoded = 0;
    for (const DemuxedStream& stream : demuxed.streams) {
      if (stream.codec == AV_CODEC_ID_H264) decoded = stream.decoded;
    }
    if (decoded > counted_) {
      record_->AddPictures(decoded - counted_, demuxed.lastPicture);
      counted_ = decoded;
    }
  }

  // Not owned: the consumer keeps a reference in held_ until this reader is gone.
  QVStream* const stream_;
  const std::shared_ptr<ConsumerRecord> record_;
  const std::function<void()> on_end_;
  std::atomic<bool> stop_{false};
  // The reading thread's.
  std::vector<uint8_t> ts_;
  int counted_ = 0;
  TempFolder folder_;
  std::thread thread_;
};

ConsumerRecord::Snapshot ConsumerRecord::Get() {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

void ConsumerRecord::SetInitResult(bool result) {
  std::lock_guard<std::mutex> lock(mutex_);
  init_result_ = result;
}

// Counts the calls since the record was made, not since this wait began, so calls already logged
// satisfy it at once.
bool ConsumerRecord::WaitForCall(const std::string& call, int count) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(kLongWaitMs), [&] {
    return std::count(state_.calls.begin(), state_.calls.end(), call) >= count;
  });
}

// The target is the consumer made last. Once that one is gone this returns false, even if an older
// one is still live.
bool ConsumerRecord::Emit(int code) {
  // The consumer cannot go meanwhile: its Stop takes this lock first.
  std::lock_guard<std::mutex> lock(mutex_);
  if (last_live_ == nullptr) return false;
  last_live_->SignalEvent.emit(last_live_, code);
  return true;
}

int ConsumerRecord::Pictures() {
  std::lock_guard<std::mutex> lock(mutex_);
  return pictures_;
}

bool ConsumerRecord::WaitForPictures(int count, int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A failure ends the wait early and makes it false even when enough pictures have come.
  return changed_.wait_for(lock, std::chrono::milliseconds(ms),
                           [&] { return pictures_ >= count || !failure_.empty(); }) &&
         failure_.empty();
}

DecodedLuma ConsumerRecord::LastPicture() {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_picture_;
}

std::string ConsumerRecord::Failure() {
  std::lock_guard<std::mutex> lock(mutex_);
  return failure_;
}

void ConsumerRecord::AddPicture(const DecodedLuma& picture) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++pictures_;
  last_picture_ = picture;
  changed_.notify_all();
}

void ConsumerRecord::AddPictures(int count, const DecodedLuma& last) {
  std::lock_guard<std::mutex> lock(mutex_);
  pictures_ += count;
  last_picture_ = last;
  changed_.notify_all();
}

void ConsumerRecord::AddFailure(const std::string& failure) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The first failure is kept, as later ones are often its consequences; waiters are woken either
  // way.
  if (failure_.empty()) failure_ = failure;
  changed_.notify_all();
}

RecordingConsumer::RecordingConsumer(std::shared_ptr<ConsumerRecord> record)
    : record_(std::move(record)) {
  std::lock_guard<std::mutex> lock(record_->mutex_);
  ++record_->state_.made;
  ++record_->state_.live;
  record_->last_live_ = this;
}

RecordingConsumer::~RecordingConsumer() {
  // Must come before the lock: the reading threads take the same mutex to add pictures, and
  // joining them while holding it would hang.
  StopDecoding();
  std::lock_guard<std::mutex> lock(record_->mutex_);
  --record_->state_.live;
  if (record_->last_live_ == this) record_->last_live_ = nullptr;
}

void RecordingConsumer::Record(const std::string& call) {
  std::lock_guard<std::mutex> lock(record_->mutex_);
  record_->state_.calls.push_back(call);
  record_->changed_.notify_all();
}

bool RecordingConsumer::Init(VideoFrameRender* video, AudioRender* audio) {
  std::lock_guard<std::mutex> lock(record_->mutex_);
  record_->state_.calls.push_back("init");
  record_->state_.video = video;
  record_->state_.audio = audio;
  video_mode_ = ConsumerBoardAsksVideoMode();
  record_->state_.initThread = talk_base::ThreadManager::CurrentThread();
  record_->changed_.notify_all();
  // The scripted result; the call and its arguments are on record even when it is false.
  return record_->init_result_;
}

void RecordingConsumer::AttachTransport(QVStreamHub* hub) {
  hub_ = hub;
  std::lock_guard<std::mutex> lock(record_->mutex_);
  record_->state_.calls.push_back("attach");
  record_->state_.hub = hub;
  record_->changed_.notify_all();
}

// The call is logged before any reading starts, so "start" precedes this consumer's pictures. The
// result is true even when there is no stream to read.
bool RecordingConsumer::Start() {
  {
    std::lock_guard<std::mutex> lock(record_->mutex_);
    record_->state_.calls.push_back("start");
    record_->state_.startThread = talk_base::ThreadManager::CurrentThread();
    record_->changed_.notify_all();
  }
  StartDecoding();
  return true;
}

void RecordingConsumer::StartDecoding() {
  // Without a hub, or with a reader already running, a start changes nothing.
  if (hub_ == nullptr || receiver_ != nullptr) return;
  if (ts_reader_ != nullptr) return;
  TestReceiver::Streams streams;
  streams.slices[0] = hub_->GetStream(CT_VIDEO_SLICE_0);
  if (streams.slices[0] == nullptr) return;
  if (video_mode_) {
    QVStream* slice = streams.slices[0];
    slice->AddRef();
    held_.push_back(slice);
    ts_reader_ = std::make_unique<ConsumerTsReader>(
        slice, record_, [this] { SignalEvent.emit(this, kStreamEndCode); });
    return;
  }
  streams.pace = hub_->GetStream(CT_PACE_CONTROL);
  streams.audio = hub_->GetStream(CT_AUDIO);
  streams.setting = hub_->GetStream(CT_AUDIO_CONFIG);
  // Reached through the hub that lists them: ours until the reading has ended.
  for (QVStream* stream : {streams.slices[0], streams.pace, streams.audio, streams.setting}) {
    // Absent streams are skipped, and one listed under two channel types is held once, so that the
    // single Release in StopDecoding balances it.
    if (stream != nullptr && std::find(held_.begin(), held_.end(), stream) == held_.end()) {
      stream->AddRef();
      held_.push_back(stream);
    }
  }
  TestReceiver::Options options;
  // The sender waits for a credit before its first frame and after each one.
  options.initialCredits = 1;
  options.creditPerFrame = true;
  std::shared_ptr<ConsumerRecord> record = record_;
  // The callback holds the record itself rather than going through the consumer.
  options.onPicture = [record](const DecodedLuma& picture) { record->AddPicture(picture); };
  // As a receiving pipeline does: the end of the peer's stream ends the run. The
  // feature's handler only posts to its own thread; Stop joins this thread before
  // the consumer goes.
  options.onEnd = [this] { SignalEvent.emit(this, kStreamEndCode); };
  receiver_ = std::make_unique<TestReceiver>(streams, options);
  receiver_->Start();
}

// Readers end first and the references go last, since the readers use the streams through plain
// pointers. A second call finds nothing left, which the destructor relies on after Stop.
void RecordingConsumer::StopDecoding() {
  ts_reader_.reset();
  if (receiver_ != nullptr) {
    receiver_->Stop();
    const std::string failure = receiver_->Failure();
    if (!failure.empty()) record_->AddFailure(failure);
    receiver_.reset();
  }
  for (QVStream* stream : held_) stream->Release();
  held_.clear();
}

// Ends the object's life: it must have come from new, and the caller may not touch it afterwards.
// "stop" is logged once reading has ended, so its pictures are complete by then, but the live
// count drops only in the destructor that follows.
void RecordingConsumer::Stop() {
  StopDecoding();
  Record("stop");
  delete this;
}

void RecordingConsumer::Suspend() { Record("suspend"); }

void RecordingConsumer::Resume() { Record("resume"); }

bool ShowsBlackQuadrant(const DecodedLuma& picture) {
  const int w = picture.width;
  const int h = picture.height;
  // The size check keeps the sums below inside the luma buffer.
  if (w < 8 || h < 8 || picture.y.size() < static_cast<size_t>(w) * static_cast<size_t>(h)) {
    return false;
  }
  // The middle of each quadrant, a tenth of the picture away from its edges.
  const int mw = w / 2 - w / 5;
  const int mh = h / 2 - h / 5;
  // At 640 x 480 each rectangle is 192 x 144: the left ones start at x 64 and the right ones at
  // 384, the upper ones at y 48 and the lower ones at 288. Only the top left may be dark (mean
  // below 40); the others must exceed 200.
  return ConsumerMeanLuma(picture, w / 10, h / 10, mw, mh) < 40 &&
         ConsumerMeanLuma(picture, w / 2 + w / 10, h / 10, mw, mh) > 200 &&
         ConsumerMeanLuma(picture, w / 10, h / 2 + h / 10, mw, mh) > 200 &&
         ConsumerMeanLuma(picture, w / 2 + w / 10, h / 2 + h / 10, mw, mh) > 200;
}

ScopedRecordingConsumer::ScopedRecordingConsumer() {
  registered_ = DefaultFacilityRegistry()->RegisterFactory("VideoStreamer_Consumer", this);
}

ScopedRecordingConsumer::~ScopedRecordingConsumer() {
  // Only a registration that succeeded here is undone, so a factory registered by someone else
  // under this name stays.
  if (registered_) DefaultFacilityRegistry()->UnregisterFactory("VideoStreamer_Consumer");
}

void* ScopedRecordingConsumer::Create(const std::string& name) {
  if (name != "VideoStreamer_Consumer") return nullptr;
  // The cast to the interface comes before the pointer turns into void*, because the receiver can
  // only cast back to that same type. Nothing here keeps the consumer; its own Stop deletes it.
  return static_cast<QVVideoConsumer*>(new RecordingConsumer(record_));
}

}  // namespace qvtest
