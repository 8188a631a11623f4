// The worker loop the H.264 and MJPEG encoder stages share: the hand-over of the
// newest frame, the held-back row-pitch notices, the posted configurations, the
// state codes, Stop and the end report. A stage says what a frame and a
// configuration do (ProcessFrame, HandleConfig, ApplyHeldConfigs) and what its run
// needs and leaves behind (PrepareRun, BeginRun, EndRun).
//
// Frames: OnDataReady keeps only the newest frame (frames that arrive while the
// worker is busy merge into the latest one) and wakes the worker; a frame whose
// packet type carries a mark makes the worker call ApplyHeldConfigs before it.
//
// Configuration (Configure): a row-pitch notice (type 8) is held back until a
// marked frame arrives; any other record is posted to the worker as kMsgConfig and
// taken (HandleConfig) before the next frame.
//
// States (QVFeatureState): 1000 made, 1001 after MarkInitialised, 1002 while the
// loop runs, 1003 after a Stop, 1004 when the loop has ended. Stop of a stage that
// does not run (1000, 1001, 1004) returns at once; otherwise it returns once the
// loop has ended (within kStopWaitMs). After a Stop the worker stays until the
// owner's Destroy (up to kStopDoneWaitMs), so that a stop is not reported as an
// end; the end is reported once, as 1007 on the event output (OnWorkDone).
//
// Threading: OnDataReady runs on the reader's thread, Configure and Stop on the
// producer's; the loop, HandleConfig, ApplyHeldConfigs and ProcessFrame run on the
// worker. The frame hand-over has a mutex of its own; the state is atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "base/Event.h"
#include "media/VSVideoEncoder.h"

class VSVideoEncoderLoop : public VSVideoEncoder {
 public:
  // The worker's message carrying a posted configuration.
  static constexpr uint32_t kMsgConfig = 1;
  // Bound of Stop's wait for the encode loop.
  static constexpr int kStopWaitMs = 15000;
  // Bound of the loop's wait, after a Stop, for the owner's Destroy.
  static constexpr int kStopDoneWaitMs = 30000;
  // How long the idle loop waits for a frame before it looks at its state again.
  static constexpr int kIdleSliceMs = 200;

  // Input 1: the frame to encode next.
  void OnDataReady(int type, void* frame) override;
  // Input 2: passed on to output 2 without data.
  void OnControlReady(int type, void* data) override;
  // Ends the encode loop and returns once it has ended (within kStopWaitMs); at once
  // when it does not run.
  void Stop() override;
  void Configure(tVideoConfig* config) override;

  // The QVFeatureState code.
  int GetState() const { return state_.load(); }
  // Bytes encoded so far (as each stage counts them).
  int64_t GetTotalBytes() const { return m_TotalBytes.load(); }

 protected:
  VSVideoEncoderLoop();
  ~VSVideoEncoderLoop() override;

  // For Init: forgets a mark left from an earlier run, and (MarkInitialised) enters
  // 1001 once the stage is ready to run.
  void ResetHandOver();
  void MarkInitialised();

  // On the owner thread, before the state becomes 1002 (only when initialised).
  virtual void PrepareRun() {}
  // On the worker, before the first frame (only when initialised).
  virtual void BeginRun() {}
  // On the worker, after the loop (also when it never ran): release what a run made.
  virtual void EndRun() {}
  // Message 1, on the worker; the record is deleted after the call.
  virtual void HandleConfig(tVideoConfig* config) = 0;
  // On the worker before a marked frame: take the held-back notices
  // (TakeHeldBackConfig).
  virtual void ApplyHeldConfigs() = 0;
  // Encodes |frame| on the worker; false ends the loop (the stage reports 1007).
  virtual bool ProcessFrame(void* frame) = 0;

  std::atomic<int64_t> m_TotalBytes{0};

 private:
  void OnWorkStart() final;
  void DoWork() final;
  void OnWorkStop() final;
  void OnWorkDone() final;
  void OnMessage(talk_base::Message* msg) final;
  void EncodeLoop();

  // Set by OnWorkStart before the worker starts, then the worker's.
  bool ready_ = false;

  std::mutex frame_mutex_;
  void* current_frame_ = nullptr;   // guarded by frame_mutex_
  bool m_bApplyHeldConfig = false;  // guarded by frame_mutex_

  std::atomic<int> state_;
  talk_base::Event work_event_{false, false};
  talk_base::Event stopped_event_{false, false};
  talk_base::Event loop_ended_{true, false};
};
