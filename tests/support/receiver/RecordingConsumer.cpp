#include "support/receiver/RecordingConsumer.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "base/ThreadManager.h"
#include "core/FacilityRegistry.h"
#include "domain/ChannelType.h"
#include "domain/QVStream.h"
#include "domain/QVStreamHub.h"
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
      sum += picture.y[static_cast<size_t>(y) * static_cast<size_t>(picture.width) +
                       static_cast<size_t>(x)];
    }
  }
  return sum / (static_cast<double>(width) * height);
}

}  // namespace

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
  return changed_.wait_for(lock, std::chrono::milliseconds(kLongWaitMs), [&] {
    return std::count(state_.calls.begin(), state_.calls.end(), call) >= count;
  });
}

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

void ConsumerRecord::AddFailure(const std::string& failure) {
  std::lock_guard<std::mutex> lock(mutex_);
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
  record_->state_.initThread = talk_base::ThreadManager::CurrentThread();
  record_->changed_.notify_all();
  return record_->init_result_;
}

void RecordingConsumer::AttachTransport(QVStreamHub* hub) {
  hub_ = hub;
  std::lock_guard<std::mutex> lock(record_->mutex_);
  record_->state_.calls.push_back("attach");
  record_->state_.hub = hub;
  record_->changed_.notify_all();
}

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
  if (hub_ == nullptr || receiver_ != nullptr) return;
  TestReceiver::Streams streams;
  streams.slices[0] = hub_->GetStream(CT_VIDEO_SLICE_0);
  if (streams.slices[0] == nullptr) return;
  streams.pace = hub_->GetStream(CT_PACE_CONTROL);
  streams.audio = hub_->GetStream(CT_AUDIO);
  streams.setting = hub_->GetStream(CT_AUDIO_CONFIG);
  // Reached through the hub that lists them: ours until the reading has ended.
  for (QVStream* stream : {streams.slices[0], streams.pace, streams.audio, streams.setting}) {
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
  options.onPicture = [record](const DecodedLuma& picture) { record->AddPicture(picture); };
  // As a receiving pipeline does: the end of the peer's stream ends the run. The
  // feature's handler only posts to its own thread; Stop joins this thread before
  // the consumer goes.
  options.onEnd = [this] { SignalEvent.emit(this, kStreamEndCode); };
  receiver_ = std::make_unique<TestReceiver>(streams, options);
  receiver_->Start();
}

void RecordingConsumer::StopDecoding() {
  if (receiver_ != nullptr) {
    receiver_->Stop();
    const std::string failure = receiver_->Failure();
    if (!failure.empty()) record_->AddFailure(failure);
    receiver_.reset();
  }
  for (QVStream* stream : held_) stream->Release();
  held_.clear();
}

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
  if (w < 8 || h < 8 || picture.y.size() < static_cast<size_t>(w) * static_cast<size_t>(h)) {
    return false;
  }
  // The middle of each quadrant, a tenth of the picture away from its edges.
  const int mw = w / 2 - w / 5;
  const int mh = h / 2 - h / 5;
  return ConsumerMeanLuma(picture, w / 10, h / 10, mw, mh) < 40 &&
         ConsumerMeanLuma(picture, w / 2 + w / 10, h / 10, mw, mh) > 200 &&
         ConsumerMeanLuma(picture, w / 10, h / 2 + h / 10, mw, mh) > 200 &&
         ConsumerMeanLuma(picture, w / 2 + w / 10, h / 2 + h / 10, mw, mh) > 200;
}

ScopedRecordingConsumer::ScopedRecordingConsumer() {
  registered_ = DefaultFacilityRegistry()->RegisterFactory("VideoStreamer_Consumer", this);
}

ScopedRecordingConsumer::~ScopedRecordingConsumer() {
  if (registered_) DefaultFacilityRegistry()->UnregisterFactory("VideoStreamer_Consumer");
}

void* ScopedRecordingConsumer::Create(const std::string& name) {
  if (name != "VideoStreamer_Consumer") return nullptr;
  return static_cast<QVVideoConsumer*>(new RecordingConsumer(record_));
}

}  // namespace qvtest
