// The generic video reader stage (facility "VS_Video_Reader_Generic", id 15): on
// its own thread "VSVideoReader" it paces capture to the frame rate, has the
// platform frame reader draw each frame into one of two frame buffers, asks the
// pipeline through output 2 whether the frame may go (a token the pipeline may set
// negative to stop) and hands the pixels on through output 1. At most one frame is
// in flight: before it hands on a frame it waits until the encoder side has given
// the previous one back (input 2, the frame-done token).
//
// It follows display reconfigurations (codes 100/104 of the frame reader: capture
// pauses in between, then resumes at the new frame size), row-pitch changes (107:
// a tVideoConfig of type 8 on SignalVideoConfig and the next frame marked
// kVSPacketRowPitchChanged), a mirror area (a sub-rectangle of the frame, from its
// own configuration keys below), a held frame while suspended (the next frame is
// sent and copied, then only the copy is sent every 61st round until Resume) and
// frame-rate and blank-desktop changes made in the player board's property sheet.
//
// Frame rate: the sheet's "QV_Feature_Video_FPS" unless absent or 999, else the
// feature board's. Pacing runs on the monotonic clock; a rate of 0 (or above 1000)
// does not pace, and rounds that capture nothing then wait on the thread's queue
// for kIdleSliceMs instead of spinning. Paused rounds always wait so.
//
// Configuration keys (posted with {"VALUE": x}): "QV_Desktop_MirrorArea_Change"
// applies the area given by "QV_Desktop_MirrorArea_Left", "_Top", "_Width" and
// "_Height" (clamped to the frame; an area outside it is dropped, logged once);
// "QV_Desktop_MirrorArea" switched on or off goes back to the whole frame.
//
// Lifetime: made by the factory, Init with the frame reader (on the thread that
// publishes the pipeline board "VS_BulletinBoard"), wired, QVSignalThread::Start
// (OnWorkStart sizes the buffers on the caller's thread), Stop, then Destroy(true);
// the frame reader outlives the stage. The producer stops the encoder before it
// destroys the reader, so a held copy is freed only after that (or, when the loop
// ended by itself, once its token came back or in the destructor).
//
// Threading: the capture loop, its messages and the outputs run on the worker.
// OnReaderSignal runs on the frame reader's threads (the capture itself or the
// display-change thread) and only posts or sets atomics; property and
// configuration changes run on the setting thread and only post. Stop,
// Suspend, Resume, OnWorkStart, OnWorkStop and OnWorkDone run on the owner thread.
// Input 2 runs on the encoder's thread and sets the frame-released event.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/Event.h"
#include "core/QVConfigurable.h"
#include "core/QVPropertyObserver.h"
#include "media/QVSRect.h"
#include "media/VSVideoReader.h"

class PropertyObserverForwarder;
class QVPropertySheet;
class VSFrameBuffer;
class VSFrameBufferList;
struct VSBulletinBoard;

inline constexpr char kVSVideoReaderGenericName[] = "VS_Video_Reader_Generic";
inline constexpr int32_t kVSVideoReaderGenericId = 15;

inline constexpr char QV_Desktop_MirrorArea_Change[] = "QV_Desktop_MirrorArea_Change";
inline constexpr char QV_Desktop_MirrorArea[] = "QV_Desktop_MirrorArea";
inline constexpr char QV_Desktop_MirrorArea_Top[] = "QV_Desktop_MirrorArea_Top";
inline constexpr char QV_Desktop_MirrorArea_Left[] = "QV_Desktop_MirrorArea_Left";
inline constexpr char QV_Desktop_MirrorArea_Width[] = "QV_Desktop_MirrorArea_Width";
inline constexpr char QV_Desktop_MirrorArea_Height[] = "QV_Desktop_MirrorArea_Height";
inline constexpr char QV_DESKTOP_CONFIG_BlankDesktop[] = "QV_DESKTOP_CONFIG_BlankDesktop";

class VSVideoReaderGeneric : public VSVideoReader,
                             public QVConfigurable,
                             public QVPropertyObserver {
 public:
  // Messages on the reader's thread. 101, 103 and 110 act as kMsgConfigEnd; other
  // numbers do nothing.
  enum ReaderMessage : uint32_t {
    kMsgWakeUp = 1,
    kMsgConfigBegin = 100,
    kMsgConfigEnd = 104,
    kMsgMirrorArea = 105,
    kMsgMirrorAreaSwitch = 106,
    kMsgFrameRate = 108,
    kMsgBlankDesktop = 109,
    kMsgHold = 200,
    kMsgRelease = 201,
  };
  // The sheet's frame rate that means "none set".
  static constexpr uint32_t kNoFrameRate = 999;
  // How long a round that captures nothing waits on the thread's queue.
  static constexpr int kIdleSliceMs = 20;
  // While repeating, rounds skipped between two sends of the held copy.
  static constexpr int kRepeatSkipRounds = 60;
  // Bound of Stop's wait for the loop (a round may be blocked in the pace read).
  static constexpr int kStopWaitMs = 15000;
  // Bound of the loop's wait, after a Stop, for the owner's Destroy.
  static constexpr int kStopDoneWaitMs = 30000;
  static constexpr int kScaleDownWidth = 1920;
  static constexpr int kScaleDownHeight = 1080;

  // The configuration keys are observed in |manager|.
  explicit VSVideoReaderGeneric(NotificationManager* manager = DefaultNotificationManager());

  using VSVideoReader::Init;
  // Takes the pipeline board "VS_BulletinBoard" of the calling thread, reads the
  // scale-down setting, observes the sheet's frame-rate and blank-desktop keys (when
  // the feature board has a player board with a sheet) and listens to |source|.
  // False, logged, without a source, a pipeline board or a feature board.
  bool Init(VideoFrameReader* source) override;
  void Suspend() override;
  void Resume() override;
  // Ends the capture loop and returns once it has ended (within kStopWaitMs); at
  // once when the loop does not run.
  void Stop() override;
  void OnReaderSignal(int code, void* data) override;
  // The frame-done token: the previous frame may be replaced.
  void OnControlReady(int type, void* data) override;

  void OnConfigChanged(const std::string& key, QVObj& value) override;
  void OnPropertyChanged(const std::string& key, QVObj& old_value, QVObj& new_value) override;

  // The QVFeatureState code.
  int GetState() const { return state_.load(); }
  // The frame rate in use (0 before the loop starts).
  uint32_t GetFrameRate() const { return frame_rate_.load(); }

 protected:
  ~VSVideoReaderGeneric() override;

  void OnWorkStart() override;
  void DoWork() override;
  void OnWorkStop() override;
  void OnWorkDone() override;
  void OnMessage(talk_base::Message* msg) override;

 private:
  void HandleMessage(uint32_t id, talk_base::MessageData* data);
  void CaptureLoop();
  // Dispatches the messages waiting for the reader's thread (those queued when it
  // begins), waiting up to |wait_ms| for the first.
  void ProcessMessages(int wait_ms);
  // Sleeps to the next frame time; returns the tick taken before.
  int64_t Pace();
  // Waits until the previous frame is released; false when the loop is to end.
  bool WaitFrameReleased();
  void SetFrameRate(uint32_t rate);
  void RefreshSourceRect();
  void ApplyMirrorArea(const QVSRect& area);
  void FreeHeldCopy();
  void RemoveSheetObservers();

  // Set by Init.
  VSBulletinBoard* board_ = nullptr;
  QVPropertySheet* sheet_ = nullptr;
  bool scale_down_ = false;
  int video_width_ = 0;
  int video_height_ = 0;

  std::mutex sheet_mutex_;
  std::shared_ptr<PropertyObserverForwarder> forwarder_;  // guarded by sheet_mutex_

  std::atomic<int> state_;
  std::atomic<bool> paused_{false};
  std::atomic<bool> row_pitch_changed_{false};
  std::atomic<uint32_t> frame_rate_{0};

  // Set by OnWorkStart before the worker starts, then the worker's.
  bool ready_ = false;
  int out_width_ = 0;
  int out_height_ = 0;
  QVSRect drawing_rect_;
  QVSRect frame_size_;
  QVSRect source_rect_;
  QVSRect dest_rect_;
  VSFrameBufferList* list_ = nullptr;

  // The worker's.
  VSFrameBuffer* current_ = nullptr;
  int64_t interval_ms_ = 0;
  int64_t pace_base_ = 0;
  bool hold_ = false;
  bool repeating_ = false;
  int repeat_counter_ = 0;
  void* held_copy_ = nullptr;
  VSFrameBuffer* held_copy_owner_ = nullptr;
  // The held copy was sent and its token has not come back yet.
  bool copy_in_flight_ = false;
  bool mirror_area_flag_ = false;
  bool mirror_active_ = false;
  QVSRect mirror_area_;
  bool mirror_drop_logged_ = false;

  talk_base::Event frame_released_{false, true};
  talk_base::Event stop_done_{false, false};
  talk_base::Event loop_ended_{true, false};
  talk_base::Event wakeup_{false, false};
};
