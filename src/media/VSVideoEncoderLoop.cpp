/*
 * Runs an encoding worker whose loop wakes on an event, dispatches the posted configurations,
 * takes the newest frame and the apply mark in one locked step, and passes them to the stage's
 * virtual methods. The atomic state decides whether the loop goes on; Stop moves it from running
 * to stopping, wakes the worker and waits for loop_ended_. The state finishes at stopped, so
 * another run needs MarkInitialised again before OnWorkStart.
 */
#include "media/VSVideoEncoderLoop.h"

#include "base/Check.h"
#include "base/Logging.h"
#include "base/ScopedMessageData.h"
#include "core/Utilities.h"
#include "media/VSPacketType.h"
#include "media/VSThreadMessages.h"
#include "player/QVFeatureTypes.h"

VSVideoEncoderLoop::VSVideoEncoderLoop() : state_(kQVFeatureState_Created) {}

VSVideoEncoderLoop::~VSVideoEncoderLoop() = default;

void VSVideoEncoderLoop::ResetHandOver() {
  std::lock_guard<std::mutex> lock(frame_mutex_);
  m_bApplyHeldConfig = false;
}

void VSVideoEncoderLoop::MarkInitialised() { state_ = kQVFeatureState_Initialised; }

void VSVideoEncoderLoop::OnDataReady(int type, void* frame) {
  {
    std::lock_guard<std::mutex> lock(frame_mutex_);
    current_frame_ = frame;
    // Only set here, never cleared: when a marked frame is replaced by an unmarked one before the
    // worker wakes, the held notices are still applied before the newer frame.
    if (VSPacketIsMarked(type)) m_bApplyHeldConfig = true;
  }
  work_event_.Set();
}

void VSVideoEncoderLoop::OnControlReady(int type, void* data) { SignalControl.emit(type, nullptr); }

void VSVideoEncoderLoop::Configure(tVideoConfig* config) {
  if (config == nullptr) return;
  if (config->Type == kVideoConfigRowPitch) {
    HoldBackConfig(*config);
    return;
  }
  // The worker gets a copy of its own, since it reads the record after this call.
  worker()->Post(this, kMsgConfig,
                 new talk_base::ScopedMessageData<tVideoConfig>(new tVideoConfig(*config)));
}

void VSVideoEncoderLoop::Stop() {
  int expected = kQVFeatureState_Running;
  // On failure the exchange puts the actual state into expected, so a second Stop during stopping
  // falls through and waits too.
  if (!state_.compare_exchange_strong(expected, kQVFeatureState_Stopping) &&
      expected != kQVFeatureState_Stopping) {
    return;  // not running: never started, already ended, or 1006
  }
  work_event_.Set();
  if (!loop_ended_.Wait(kStopWaitMs)) {
    LOG(LS_WARNING) << "Stop: the encode loop did not end within " << kStopWaitMs << " ms";
  }
}

void VSVideoEncoderLoop::OnWorkStart() {
  // Clears the signal of an earlier run, or Stop would return before this run's loop has ended.
  loop_ended_.Reset();
  ready_ = state_ == kQVFeatureState_Initialised;
  if (!ready_) {
    LOG(LS_ERROR) << "OnWorkStart: the video encoder was not initialised";
    return;
  }
  PrepareRun();
  {
    std::lock_guard<std::mutex> lock(frame_mutex_);
    current_frame_ = nullptr;
  }
  state_ = kQVFeatureState_Running;
}

void VSVideoEncoderLoop::DoWork() {
  if (ready_) EncodeLoop();
  EndRun();
  // The old value tells how the loop ended: stopping means a Stop came and Destroy is awaited;
  // running means ProcessFrame returned false, and the worker goes straight on.
  const int before = state_.exchange(kQVFeatureState_Stopped);
  loop_ended_.Set();
  // Stay until the owner's Destroy, so that a stop is not reported as an end.
  if (before == kQVFeatureState_Stopping && !stopped_event_.Wait(kStopDoneWaitMs)) {
    LOG(LS_WARNING) << "DoWork: no Destroy followed the Stop";
  }
}

void VSVideoEncoderLoop::EncodeLoop() {
  QV_DCHECK(worker()->IsOwnThread());
  LOG(LS_INFO) << "Thread ID for Video encoder:" << GetCurrentThreadHandle();
  BeginRun();
  while (state_ == kQVFeatureState_Running) {
    if (!work_event_.Wait(kIdleSliceMs)) continue;
    if (state_ != kQVFeatureState_Running) break;
    // Comes before the hand-over is read, so that a configuration posted ahead of a frame is in
    // force when that frame is encoded.
    VSDispatchPendingMessages(worker(), 0);
    void* frame = nullptr;
    bool apply_held = false;
    {
      std::lock_guard<std::mutex> lock(frame_mutex_);
      frame = current_frame_;
      current_frame_ = nullptr;
      apply_held = m_bApplyHeldConfig;
      m_bApplyHeldConfig = false;
    }
    if (apply_held) ApplyHeldConfigs();
    // A wake-up without a new frame (a Stop, or frames merged into one) has
    // nothing to encode.
    if (frame == nullptr) continue;
    if (!ProcessFrame(frame)) break;
  }
}

void VSVideoEncoderLoop::OnWorkStop() {
  state_ = kQVFeatureState_Stopped;
  stopped_event_.Set();
  // Wakes an idle loop at once, so that a Destroy without a Stop does not wait.
  work_event_.Set();
}

void VSVideoEncoderLoop::OnWorkDone() {
  LOG(LS_INFO) << "VS Video Encoder Stop encoding frame...";
  LOG(LS_INFO) << "Video Encoder exiting";
  SignalEvent.emit(this, kEventExit);
}

void VSVideoEncoderLoop::OnMessage(talk_base::Message* msg) {
  QVSignalThread::OnMessage(msg);
  if (msg->message_id != kMsgConfig || msg->pdata == nullptr) return;
  HandleConfig(static_cast<talk_base::ScopedMessageData<tVideoConfig>*>(msg->pdata)->data());
}
