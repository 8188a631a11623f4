// The H.264 encoder stage (facility "VideoStream_Encoder_Video_x264", id 14): it
// encodes each frame in horizontal slices through the encoder bridge (one slice
// encoder per slice), all slices of a frame at once, and emits every encoded slice
// as a VideoPacket on output 1 (the streaming gate sends slice i on the channel of
// slice i).
//
// The bridge's eight entry points come as one table: loaded at Init from
// QVx264Bridge.so beside the executable (QVx264BridgeLibrary), or given to the
// constructor (tests script it).
//
// Frames: OnDataReady hands the newest frame over (frames that arrive while the
// worker is busy merge into the latest one); the worker has its filter convert it
// straight into the slice encoders' shared I420 picture (slice 0's plane array is
// the filter's destination), then wakes one helper thread per extra slice and
// encodes slice 0 itself; it waits for every slice before it takes the next frame,
// so the picture is never rewritten while a slice reads it. Until the first
// configuration of type 1 there are no slice encoders: frames reach the filter
// without a destination (it only gives the frame-done token back) and wake no
// helper.
//
// The filter converts at the output size of the last record it took, which any
// record may change; a frame goes into the encoders' picture only while that size
// is the picture's (else it is skipped, logged once).
//
// Configuration (Configure): a row-pitch notice (type 8) is held back until a
// frame whose packet type carries a mark arrives; then every held notice goes to
// the filter in order, so the newest pitch is in force. Other records are posted to
// the worker and taken before the next frame: re-emitted on SignalVideoConfig
// (the filter's OnVideoConfig), then bit 2 releases the slice encoders, bit 1
// (re-)creates them at the output size and bit 4 asks every slice for a key
// picture.
//
// Slices: the pipeline board's slice count, clamped to 1..kMaxSlices (logged).
// Slice height a = (height / slices) rounded down to even; the last slice takes
// the rest.
//
// An encoder output of size 0 is waited for kRetrySleepUs at a time, at most
// m_RetryLimit + 1 times (m_RetryLimit = CPU count × 1.5); then the stage ends
// ("Encode video frame fail") and reports 1007 on its event output.
//
// Lifetime: made by the factory, SetFilter (Init fails without a filter), Init on
// the thread that publishes the pipeline board, QVSignalThread::Start, Stop, then
// Destroy(true). Stop of a stage that never ran returns at once.
//
// Threading: OnDataReady runs on the reader's thread, Configure and Stop on the
// producer's; the encode loop, the configurations, the filter calls and slice 0
// run on the worker; slice i > 0 on its helper. Output 1 is emitted by several
// slice threads, one at a time (emit_mutex_); output 2 and the frame counter of
// the pipeline board only on the worker.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "base/Event.h"
#include "media/QVx264BridgeLibrary.h"
#include "media/QVx264BridgeTable.h"
#include "media/VSVideoEncoder.h"

class VSVideoEncoderx264Configuration;
class x264EncoderHelperThread;
struct VSBulletinBoard;

inline constexpr char kVSVideoEncoderx264Name[] = "VideoStream_Encoder_Video_x264";
inline constexpr int32_t kVSVideoEncoderx264Id = 14;

class VSVideoEncoderx264 : public VSVideoEncoder {
 public:
  // The worker's message carrying a posted configuration.
  static constexpr uint32_t kMsgConfig = 1;
  static constexpr int kMaxSlices = 4;
  static constexpr int kRetrySleepUs = 33000;
  // Bound of Stop's wait for the encode loop.
  static constexpr int kStopWaitMs = 15000;
  // Bound of the loop's wait, after a Stop, for the owner's Destroy.
  static constexpr int kStopDoneWaitMs = 30000;
  // Bound of the wait for one frame's slices; past it the stage ends.
  static constexpr int kSliceWaitMs = 10000;
  // How long the idle loop waits for a frame before it looks at its state again.
  static constexpr int kIdleSliceMs = 200;
  // The peer device type whose decoder needs the simpler stream (step of Init's
  // option sets).
  static constexpr int32_t kWorkAroundPeerDeviceType = 8;

  // Loads the bridge library at Init; options from |configuration| (the
  // process-wide one when null).
  explicit VSVideoEncoderx264(VSVideoEncoderx264Configuration* configuration = nullptr);
  // Uses |table| in place of the library.
  explicit VSVideoEncoderx264(const QVx264BridgeTable& table,
                              VSVideoEncoderx264Configuration* configuration = nullptr);

  // Needs a filter, the bridge (every entry point) and the pipeline board with its
  // feature board on this thread; false, logged once, otherwise. Gives the filter
  // its first configuration: the feature board's video size at factor 1.0.
  bool Init() override;
  // Input 1: a frame (32-bit pixels as the board says) to encode.
  void OnDataReady(int type, void* frame) override;
  // Input 2: the filter's frame-done token, passed on to the reader.
  void OnControlReady(int type, void* data) override;
  // Ends the encode loop and returns once it has ended (within kStopWaitMs); at once
  // when it does not run.
  void Stop() override;
  void Configure(tVideoConfig* config) override;

  // Replaces the 33 ms sleep between retries (tests); before Start.
  void SetRetrySleep(std::function<void(int micros)> sleep);

  // The QVFeatureState code.
  int GetState() const { return state_.load(); }
  int GetRetryLimit() const { return m_RetryLimit; }
  int GetSliceCount() const { return m_SliceCount; }
  // Sum of the slice-0 sizes encoded.
  int64_t GetTotalBytes() const { return m_TotalBytes.load(); }

  // Encodes slice |slice|'s current picture and emits it; its size, or -1 when the
  // bridge gave nothing after every retry. Runs on the slice's thread.
  int Encode_Frame(int slice, QVx264BridgeHandle* handle);
  // Slice |slice|'s encoder, or null.
  QVx264BridgeHandle* SliceHandle(int slice);

 protected:
  ~VSVideoEncoderx264() override;

  void OnWorkStart() override;
  void DoWork() override;
  void OnWorkStop() override;
  void OnWorkDone() override;
  void OnMessage(talk_base::Message* msg) override;

 private:
  void EncodeLoop();
  // Message 1, on the worker.
  void HandleConfig(tVideoConfig* config);
  // The bridge's settings for |config|.
  QVx264BridgeParam MakeParam(const tVideoConfig& config);
  void CreateEncoders(int width, int height, void* picture);
  void ReleaseEncoders();
  // Hands every held-back row-pitch notice to the filter, oldest first.
  void ApplyHeldConfigs();
  // Waits for every helper's frame; false when one did not finish in time.
  bool WaitForHelpers();
  void DestroyHelpers();

  VSVideoEncoderx264Configuration* const configuration_;
  const bool scripted_;
  QVx264BridgeLibrary library_;
  QVx264BridgeTable bridge_;

  // Set by OnWorkStart before the worker starts, then the worker's.
  std::vector<x264EncoderHelperThread*> helpers_;
  bool ready_ = false;

  std::mutex frame_mutex_;
  void* current_frame_ = nullptr;   // guarded by frame_mutex_
  bool m_bApplyHeldConfig = false;  // guarded by frame_mutex_

  std::atomic<int64_t> m_TotalBytes{0};
  // Set by Init.
  int m_RetryLimit = 100;
  int m_SliceCount = 1;
  VSBulletinBoard* board_ = nullptr;
  uint8_t bits_per_pixel_ = 32;
  tVideoConfig initial_config_;
  std::function<void(int)> retry_sleep_;

  // The worker's (helpers read m_Handles between their go and done events).
  int m_Width = 0;
  int m_Height = 0;
  // The output size of the last record the filter took.
  int filter_width_ = 0;
  int filter_height_ = 0;
  bool size_mismatch_logged_ = false;
  uint8_t* m_Picture = nullptr;
  bool m_bOwnPicture = true;
  uint8_t** m_PlaneArray = nullptr;
  std::vector<QVx264BridgeHandle*> m_Handles;

  std::atomic<int> state_;
  talk_base::Event work_event_{false, false};
  talk_base::Event stopped_event_{false, false};
  talk_base::Event loop_ended_{true, false};
  std::mutex emit_mutex_;
};
