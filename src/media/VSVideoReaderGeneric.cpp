/*
 * Captures frames on the stage's worker thread and emits their pixels, holding each send back
 * until the previous frame is released through OnControlReady. OnWorkStart works out the
 * rectangles and allocates the buffers, then DoWork runs CaptureLoop until state_ leaves Running.
 * The loop drains the worker's message queue itself between frames, so setting changes posted by
 * other threads take effect there, in HandleMessage. During a hold the loop sends one copied frame
 * again and again instead of capturing. Stop ends the loop, and the OnWorkStop that follows tells
 * DoWork that the copy can be freed.
 */
#include "media/VSVideoReaderGeneric.h"

#include <algorithm>
#include <string>

#include "base/Check.h"
#include "base/Logging.h"
#include "base/TimeUtils.h"
#include "base/TypedMessageData.h"
#include "core/FacilityRegistry.h"
#include "core/QVPropertySheet.h"
#include "core/Utilities.h"
#include "domain/QVPlayerBulletinBoard.h"
#include "media/PropertyObserverForwarder.h"
#include "media/GenericVRConfig.h"
#include "media/VSBulletinBoard.h"
#include "media/VSFrameBuffer.h"
#include "media/VSFrameBufferList.h"
#include "media/VSPacketType.h"
#include "media/VSThreadMessages.h"
#include "media/VideoFrameReader.h"
#include "player/QVFeatureBulletinBoardConfiguration.h"
#include "player/QVFeatureTypes.h"

namespace {

// |area| cut to |frame|; empty (width or height 0) when they do not overlap.
QVSRect ClampToFrame(const QVSRect& area, const QVSRect& frame) {
  // The frame is taken to start at 0,0; its own x and y are not read. An area at x = -50 with
  // width 200 in a frame 1920 wide gives left 0, right 150 and so width 150.
  const float left = std::max(area.x, 0.0f);
  const float top = std::max(area.y, 0.0f);
  const float right = std::min(area.x + area.width, frame.width);
  const float bottom = std::min(area.y + area.height, frame.height);
  // Written as negated comparisons so that a NaN coordinate also ends up as an empty area.
  if (!(right > left) || !(bottom > top)) return {};
  return {left, top, right - left, bottom - top};
}

float ConfigFloat(QVConfigurable* config, const char* key) {
  QVObj value = config->GetProperty(key);
  // A value that is not numeric reads as 0, and fractions are lost through ToInt32. A width or
  // height of 0 makes an empty area, which ApplyMirrorArea ignores.
  return value.IsNumeric() ? static_cast<float>(value.ToInt32()) : 0.0f;
}

}  // namespace

VSVideoReaderGeneric::VSVideoReaderGeneric(NotificationManager* manager)
    : QVConfigurable(manager), state_(kQVFeatureState_Created) {
  SetName("VSVideoReader", this);
  AddProperty(QV_Desktop_MirrorArea_Change, QVObj(false));
  AddProperty(QV_Desktop_MirrorArea, QVObj(false));
  AddProperty(QV_Desktop_MirrorArea_Top, QVObj(int32_t{0}));
  AddProperty(QV_Desktop_MirrorArea_Left, QVObj(int32_t{0}));
  AddProperty(QV_Desktop_MirrorArea_Width, QVObj(int32_t{0}));
  AddProperty(QV_Desktop_MirrorArea_Height, QVObj(int32_t{0}));
}

VSVideoReaderGeneric::~VSVideoReaderGeneric() {
  // No reconfiguration or sheet change may reach the stage from here on.
  DetachFrameReader();
  RemoveSheetObservers();
  FreeHeldCopy();
}

bool VSVideoReaderGeneric::Init(VideoFrameReader* source) {
  if (source == nullptr) {
    LOG(LS_ERROR) << "Init: no frame reader";
    return false;
  }
  // The board is looked up for the calling thread, so Init has to run on the thread that published
  // it.
  auto* board = static_cast<VSBulletinBoard*>(
      DefaultFacilityRegistry()->GetThreadObject(kVSBulletinBoardObjectName));
  if (board == nullptr || board->FeatureBoard == nullptr) {
    LOG(LS_ERROR) << "Init: no pipeline board or feature board on this thread";
    return false;
  }
  board_ = board;
  state_ = kQVFeatureState_Initialised;
  row_pitch_changed_ = false;
  scale_down_ = GenericVRConfig::Instance()->ScaleDownHiDPI();
  const QVFeatureBulletinBoard* feature = board->FeatureBoard;
  // Cut to INT32_MAX because a larger unsigned size would not fit the int fields.
  video_width_ = static_cast<int>(std::min<uint32_t>(feature->ResolutionWidth, INT32_MAX));
  video_height_ = static_cast<int>(std::min<uint32_t>(feature->ResolutionHeight, INT32_MAX));
  {
    std::lock_guard<std::mutex> lock(sheet_mutex_);
    QVPlayerBulletinBoard* player = feature->PlayerBoard;
    // A repeated Init keeps the forwarder it already has, so the stage is not registered twice for
    // the same keys.
    if (forwarder_ == nullptr && player != nullptr && player->m_PropertySheet != nullptr) {
      sheet_ = player->m_PropertySheet;
      forwarder_ = std::make_shared<PropertyObserverForwarder>(this);
      sheet_->Retain(forwarder_);
      sheet_->AddObserver(QV_Feature_Video_FPS, forwarder_.get());
      sheet_->AddObserver(QV_DESKTOP_CONFIG_BlankDesktop, forwarder_.get());
    }
  }
  return VSVideoReader::Init(source);
}

void VSVideoReaderGeneric::RemoveSheetObservers() {
  std::lock_guard<std::mutex> lock(sheet_mutex_);
  if (forwarder_ == nullptr) return;
  // Unlinked before it is removed: a set already running on another thread may still call the
  // forwarder, but must not get through to the stage.
  forwarder_->Unlink();
  sheet_->RemoveObserver(QV_Feature_Video_FPS, forwarder_.get());
  sheet_->RemoveObserver(QV_DESKTOP_CONFIG_BlankDesktop, forwarder_.get());
  // The sheet keeps the forwarder for sets that are still under way.
  forwarder_.reset();
}

// A hold does not freeze the picture at once: the loop sends one more fresh frame, copies it, and
// repeats that copy.
void VSVideoReaderGeneric::Suspend() { worker()->Post(this, kMsgHold); }

void VSVideoReaderGeneric::Resume() { worker()->Post(this, kMsgRelease); }

void VSVideoReaderGeneric::Stop() {
  int expected = kQVFeatureState_Running;
  // When the exchange fails, |expected| holds the state that was found. A second Stop during
  // Stopping therefore goes on to wake the loop and wait as well.
  if (!state_.compare_exchange_strong(expected, kQVFeatureState_Stopping) &&
      expected != kQVFeatureState_Stopping) {
    return;  // the loop does not run: never started, or already ended
  }
  paused_ = false;
  // Wake whatever the loop waits on: the frame release, the pacing sleep, the queue.
  frame_released_.Set();
  wakeup_.Set();
  worker()->Post(this, kMsgWakeUp);
  // DoWork sets this event after it has stopped the frame reader. Calling Stop on the worker would
  // block the very loop it waits for until the timeout.
  if (!loop_ended_.Wait(kStopWaitMs)) {
    LOG(LS_WARNING) << "Stop: the capture loop did not end within " << kStopWaitMs << " ms";
  }
}

// Neither the type nor the data is looked at: each control that arrives here counts as the release
// of the last frame sent.
void VSVideoReaderGeneric::OnControlReady(int type, void* data) { frame_released_.Set(); }

void VSVideoReaderGeneric::OnReaderSignal(int code, void* data) {
  if (code == VideoFrameReader::kReconfigRowPitch) {
    if (data == nullptr) return;
    const uint32_t pitch = *static_cast<const uint32_t*>(data);
    LOG(LS_INFO) << "Got signal to change row pitch, pitch:" << pitch;
    tVideoConfig config;
    config.Type = kVideoConfigRowPitch;
    config.RowPitch = pitch;
    // Sent before the flag is set, because the marked frame makes the encoder apply the notices it
    // holds, and this one must be among them. |config| lives on this stack, so a receiver that
    // keeps it needs a copy.
    SignalVideoConfig.emit(&config);
    row_pitch_changed_ = true;
    return;
  }
  // Code 0 pauses directly from the emitting thread, without waiting for the queue. Positive codes
  // are used as message ids for HandleMessage.
  if (code == 0) {
    paused_ = true;
    return;
  }
  if (code < 0) return;
  // On the worker the code is handled at once, so it takes effect before the reader's call returns
  // instead of at the next pass over the queue.
  if (worker()->IsOwnThread()) {
    HandleMessage(static_cast<uint32_t>(code), nullptr);
  } else {
    worker()->Post(this, static_cast<uint32_t>(code));
  }
}

void VSVideoReaderGeneric::OnConfigChanged(const std::string& key, QVObj& value) {
  if (key == QV_Desktop_MirrorArea_Change) {
    // Read here, on the posting thread that writes these keys, not on the worker.
    const QVSRect area{ConfigFloat(this, QV_Desktop_MirrorArea_Left),
                       ConfigFloat(this, QV_Desktop_MirrorArea_Top),
                       ConfigFloat(this, QV_Desktop_MirrorArea_Width),
                       ConfigFloat(this, QV_Desktop_MirrorArea_Height)};
    worker()->Post(this, kMsgMirrorArea, new talk_base::TypedMessageData<QVSRect>(area));
  } else if (key == QV_Desktop_MirrorArea && value.IsNumeric()) {
    worker()->Post(this, kMsgMirrorAreaSwitch,
                   new talk_base::TypedMessageData<bool>(value.ToBool()));
  }
}

void VSVideoReaderGeneric::OnPropertyChanged(const std::string& key, QVObj& old_value,
                                             QVObj& new_value) {
  if (!new_value.IsNumeric()) return;
  if (key == QV_Feature_Video_FPS) {
    worker()->Post(this, kMsgFrameRate,
                   new talk_base::TypedMessageData<uint32_t>(new_value.ToUInt32()));
  } else if (key == QV_DESKTOP_CONFIG_BlankDesktop) {
    worker()->Post(this, kMsgBlankDesktop,
                   new talk_base::TypedMessageData<bool>(new_value.ToBool()));
  }
}

void VSVideoReaderGeneric::OnMessage(talk_base::Message* msg) {
  if (msg->message_id == kMsgWorkDone) {
    QVSignalThread::OnMessage(msg);
    return;
  }
  HandleMessage(msg->message_id, msg->pdata);
}

void VSVideoReaderGeneric::HandleMessage(uint32_t id, talk_base::MessageData* data) {
  QV_DCHECK(worker()->IsOwnThread());
  switch (id) {
    case kMsgConfigBegin:
      paused_ = true;
      LOG(LS_INFO) << "Start Configurating display";
      break;
    case 101:
    case 103:
    case kMsgConfigEnd:
    case 110:
      // Until OnWorkStart has succeeded there is no source rectangle to renew; the pause is lifted
      // in either case.
      if (ready_) {
        LOG(LS_INFO) << "End Configurating display";
        RefreshSourceRect();
      }
      paused_ = false;
      break;
    case kMsgMirrorArea:
      if (data != nullptr) {
        ApplyMirrorArea(static_cast<talk_base::TypedMessageData<QVSRect>*>(data)->data());
      }
      break;
    case kMsgMirrorAreaSwitch: {
      if (data == nullptr) break;
      const bool on = static_cast<talk_base::TypedMessageData<bool>*>(data)->data();
      // Only a real change of the switch goes back to the whole frame; posting the same value
      // again leaves a mirror area in force. Turning the switch on does not activate an area,
      // which kMsgMirrorArea does.
      if (on != mirror_area_flag_) {
        frame_size_ = m_pFrameReader->GetFrameSize();
        source_rect_ = frame_size_;
        mirror_active_ = false;
      }
      mirror_area_flag_ = on;
      break;
    }
    case kMsgFrameRate:
      if (data != nullptr) {
        SetFrameRate(static_cast<talk_base::TypedMessageData<uint32_t>*>(data)->data());
      }
      break;
    case kMsgBlankDesktop:
      if (data != nullptr) {
        m_pFrameReader->EnableBlankFrame(
            static_cast<talk_base::TypedMessageData<bool>*>(data)->data());
      }
      break;
    case kMsgHold:
      hold_ = true;
      break;
    case kMsgRelease:
      hold_ = false;
      // The copy is not freed here, since the encoder may still be reading it; the next hold or
      // the end of the run frees it.
      repeating_ = false;
      break;
    default:
      break;
  }
}

void VSVideoReaderGeneric::SetFrameRate(uint32_t rate) {
  // 999 means that no rate is set: the feature board's applies.
  if (rate == kNoFrameRate) rate = static_cast<uint32_t>(board_->FeatureBoard->FrameRate);
  frame_rate_ = rate;
  // Above 1000 frames per second the interval is 0: no pacing.
  interval_ms_ = rate == 0 ? 0 : 1000 / rate;
}

void VSVideoReaderGeneric::RefreshSourceRect() {
  frame_size_ = m_pFrameReader->GetFrameSize();
  if (!mirror_active_) {
    source_rect_ = frame_size_;
    return;
  }
  // Cut afresh from the area as it was requested, not from the last result. A request 1800 wide at
  // x = 0 shrinks to 1280 on a 1280-wide frame and is back at 1800 on a 1920-wide one.
  const QVSRect area = ClampToFrame(mirror_area_, frame_size_);
  if (area.width == 0) {
    LOG(LS_WARNING) << "RefreshSourceRect: the mirror area lies outside the new frame; "
                       "capturing the whole frame";
    // The area stays off after this, even if the frame grows again, until a new one is posted.
    mirror_active_ = false;
    source_rect_ = frame_size_;
    return;
  }
  source_rect_ = area;
}

void VSVideoReaderGeneric::ApplyMirrorArea(const QVSRect& area) {
  // An area that misses the frame leaves the current source rectangle as it is.
  const QVSRect clamped = ClampToFrame(area, frame_size_);
  if (clamped.width == 0) {
    if (!mirror_drop_logged_) {
      mirror_drop_logged_ = true;
      LOG(LS_WARNING) << "ApplyMirrorArea: the mirror area (" << area.x << "," << area.y << ","
                      << area.width << "," << area.height << ") lies outside the frame; ignored";
    }
    return;
  }
  mirror_area_ = area;
  mirror_active_ = true;
  source_rect_ = clamped;
}

void VSVideoReaderGeneric::FreeHeldCopy() {
  if (held_copy_ == nullptr) return;
  held_copy_owner_->FreeData(held_copy_);
  held_copy_ = nullptr;
  held_copy_owner_ = nullptr;
  copy_in_flight_ = false;
}

void VSVideoReaderGeneric::OnWorkStart() {
  ready_ = false;
  loop_ended_.Reset();
  // Only Init sets the Initialised state, so a stage that has run needs another Init before it can
  // start again.
  if (m_pFrameReader == nullptr || state_ != kQVFeatureState_Initialised) {
    LOG(LS_ERROR) << "OnWorkStart: VS Frame buffer setup fail";
    SignalEvent.emit(this, kEventExit);
    return;
  }
  out_width_ = video_width_;
  out_height_ = video_height_;
  // Both sides must exceed the limit; a video that is wider but not higher keeps its size.
  if (scale_down_ && video_width_ > kScaleDownWidth && video_height_ > kScaleDownHeight) {
    out_width_ = kScaleDownWidth;
    out_height_ = kScaleDownHeight;
  }
  int x = 0;
  int y = 0;
  int w = out_width_;
  int h = out_height_;
  if (scale_down_) {
    // Fits the video into the output without distortion and centres it, so the drawing rectangle
    // may be smaller than the destination.
    FitSizeKeepAspect(video_width_, video_height_, out_width_, out_height_, &w, &h);
    CenterOffsets(w, h, out_width_, out_height_, &x, &y);
  }
  drawing_rect_ = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(w),
                   static_cast<float>(h)};
  frame_size_ = m_pFrameReader->GetFrameSize();
  source_rect_ = frame_size_;
  dest_rect_ = {0, 0, static_cast<float>(out_width_), static_cast<float>(out_height_)};
  list_ = m_pFrameReader->GetFrameBufferList();
  if (list_ == nullptr || !list_->Allocate(2, dest_rect_, dest_rect_)) {
    LOG(LS_ERROR) << "OnWorkStart: VS Frame buffer setup fail";
    SignalEvent.emit(this, kEventExit);
    return;
  }
  ready_ = true;
  // Set last: up to here Stop returns at once, and from here on it waits for the loop to end.
  state_ = kQVFeatureState_Running;
}

void VSVideoReaderGeneric::DoWork() {
  if (!ready_) {
    // A start that failed leaves the stage initialised: nothing ran, nothing to free.
    loop_ended_.Set();
    return;
  }
  CaptureLoop();
  m_pFrameReader->Stop();
  // The old state tells how the loop ended: Stopping after Stop, Stopped after OnWorkStop, and
  // still Running when a negative token broke it off.
  const int before = state_.exchange(kQVFeatureState_Stopped);
  // Must precede the wait for stop_done_: an owner that calls Stop and then Destroy is held in
  // Stop until this event is set.
  loop_ended_.Set();
  // The encoder may still convert the held copy: it is stopped once the owner's
  // Destroy has run OnWorkStop (the producer stops the encoder first).
  bool encoder_stopped = before == kQVFeatureState_Stopped;
  if (before == kQVFeatureState_Stopping) {
    encoder_stopped = stop_done_.Wait(kStopDoneWaitMs);
    if (!encoder_stopped) LOG(LS_WARNING) << "DoWork: no Destroy followed the Stop";
  }
  // Freed only when nobody can still be reading it: the encoder has stopped, the copy is not out,
  // or its release has come back. Otherwise the destructor frees it.
  if (encoder_stopped || !copy_in_flight_ || frame_released_.Wait(0)) FreeHeldCopy();
}

void VSVideoReaderGeneric::CaptureLoop() {
  LOG(LS_INFO) << "Thread ID for Video reader:" << GetCurrentThreadHandle();
  pace_base_ = talk_base::TimeMillis();
  hold_ = false;
  m_pFrameReader->Start();

  uint32_t rate = kNoFrameRate;
  QVObj value;
  // The observers report only changes, so the values already in the sheet are read once here.
  // Without a numeric rate, SetFrameRate falls back to the feature board's.
  if (sheet_ != nullptr && sheet_->GetProperty(QV_Feature_Video_FPS, value) && value.IsNumeric()) {
    rate = value.ToUInt32();
  }
  SetFrameRate(rate);
  if (sheet_ != nullptr && sheet_->GetProperty(QV_DESKTOP_CONFIG_BlankDesktop, value) &&
      value.IsNumeric()) {
    m_pFrameReader->EnableBlankFrame(value.ToBool());
  }
  repeat_counter_ = 0;
  current_ = list_->First();

  while (state_ == kQVFeatureState_Running) {
    // Messages are handled between captures, so the rectangles and the rate do not change during
    // one on this thread.
    ProcessMessages(0);
    if (state_ != kQVFeatureState_Running) break;
    if (paused_) {
      ProcessMessages(kIdleSliceMs);
      continue;
    }
    const int64_t t = Pace();
    if (repeating_) {
      // Skips kRepeatSkipRounds rounds, then sends. If the constant were 3, the counter would pass
      // 0, 1 and 2 without a send, and the fourth round would send the copy and start again from
      // 0.
      if (repeat_counter_++ < kRepeatSkipRounds) {
        if (interval_ms_ == 0) ProcessMessages(kIdleSliceMs);
        continue;
      }
      if (!WaitFrameReleased()) break;
      SignalControl.emit(kVSControlFrameToken, nullptr);
      SignalData.emit(kVSPacketVideo, held_copy_);
      // The release may arrive before this line; the flag then stays set until the next wait
      // clears it, which errs towards keeping the copy.
      copy_in_flight_ = true;
      repeat_counter_ = 0;
      pace_base_ = t;
      continue;
    }
    if (!m_pFrameReader->CaptureFrameToFrameBuffer(current_, dest_rect_, source_rect_,
                                                   drawing_rect_)) {
      // Without pacing nothing else in this round sleeps, so a reader that has no frame would make
      // the loop spin.
      if (interval_ms_ == 0) ProcessMessages(kIdleSliceMs);
      continue;
    }
    // Waiting after the capture lets the encoder work on the previous frame while this one is
    // being drawn.
    if (!WaitFrameReleased()) break;
    void* pixels = current_->Lock();
    if (pixels == nullptr) {
      LOG(LS_INFO) << "DoWork: VFR Read frame NoData";
      // Nothing went out: the release just taken still holds for the next frame.
      frame_released_.Set();
      continue;
    }
    int token = 0;
    SignalControl.emit(kVSControlFrameToken, &token);
    // The receiver can end the capture by writing a negative token.
    if (token < 0) break;
    int type = kVSPacketVideo;
    // Read and cleared in one step, so a pitch change that arrives just afterwards is kept for the
    // next frame.
    if (row_pitch_changed_.exchange(false)) {
      type = kVSPacketRowPitchChanged;
      LOG(LS_INFO) << "Send new config with data flow, row pitch changed. Video size:("
                   << std::to_string(static_cast<float>(out_width_)) << ","
                   << std::to_string(static_cast<float>(out_height_)) << "). frame size:("
                   << std::to_string(frame_size_.width) << ","
                   << std::to_string(frame_size_.height) << ")";
    }
    SignalData.emit(type, pixels);
    if (hold_) {
      // Every earlier send, the held copy's included, has been released (the wait
      // above), so the copy is free to go.
      FreeHeldCopy();
      void* copy = nullptr;
      current_->CopyData(&copy, VSFrameBuffer::kCopyRowsAsStored);
      if (copy != nullptr) {
        held_copy_ = copy;
        // current_ moves on below, and the copy has to be freed through the buffer that made it.
        held_copy_owner_ = current_;
        repeat_counter_ = 0;
        repeating_ = true;
      } else {
        LOG(LS_WARNING) << "DoWork: no copy of the held frame; capture goes on";
      }
    }
    // Moves on only after a send, so the next capture does not draw over the pixels just handed
    // out; the failed rounds above reuse the same buffer.
    list_->Next();
    current_ = list_->Current();
  }
}

void VSVideoReaderGeneric::ProcessMessages(int wait_ms) {
  VSDispatchPendingMessages(worker(), wait_ms);
}

int64_t VSVideoReaderGeneric::Pace() {
  const int64_t t = talk_base::TimeMillis();
  if (interval_ms_ == 0) return t;
  const int64_t elapsed = t - pace_base_;
  if (elapsed < interval_ms_) {
    wakeup_.Wait(static_cast<int>(interval_ms_ - elapsed));
    // Advancing by the interval instead of to the present time keeps late wake-ups from adding up.
    // With 16 ms and a base of 100, a call at 110 waits 6 ms and sets 116; a call at 130 does not
    // wait and restarts from 130.
    pace_base_ += interval_ms_;
  } else {
    pace_base_ = t;
  }
  return t;
}

bool VSVideoReaderGeneric::WaitFrameReleased() {
  // Stop and OnWorkStop set the event; the slices only guard against a missed one.
  constexpr int kSliceMs = 200;
  while (state_ == kQVFeatureState_Running) {
    if (frame_released_.Wait(kSliceMs)) {
      // Stop and OnWorkStop set the same event, so a wake-up counts as a release only while the
      // stage is still running.
      if (state_ != kQVFeatureState_Running) return false;
      copy_in_flight_ = false;
      return true;
    }
  }
  return false;
}

void VSVideoReaderGeneric::OnWorkStop() {
  RemoveSheetObservers();
  // Changed before the events are set, so that a woken loop sees the end and does not take the
  // wake-up for a frame release.
  state_ = kQVFeatureState_Stopped;
  stop_done_.Set();
  frame_released_.Set();
  wakeup_.Set();
}

void VSVideoReaderGeneric::OnWorkDone() {
  LOG(LS_INFO) << "OnWorkDone: VS Video Reader Stop reading frame...";
  SignalEvent.emit(this, kEventExit);
}
