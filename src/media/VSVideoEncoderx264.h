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
// The worker loop, the frame hand-over, Stop and the end report are the shared
// VSVideoEncoderLoop's. Frames: the worker has its filter convert the newest frame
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
// Configuration: a marked frame hands every held-back row-pitch notice to the
// filter in order, so the newest pitch is in force. Other records are taken on the
// worker before the next frame: re-emitted on SignalVideoConfig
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

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "media/QVx264BridgeLibrary.h"
#include "media/QVx264BridgeTable.h"
#include "media/VSVideoEncoderLoop.h"

class VSVideoEncoderx264Configuration;
class x264EncoderHelperThread;
struct VSBulletinBoard;

inline constexpr char kVSVideoEncoderx264Name[] = "VideoStream_Encoder_Video_x264";
inline constexpr int32_t kVSVideoEncoderx264Id = 14;

class VSVideoEncoderx264 : public VSVideoEncoderLoop {
 public:
  static constexpr int kMaxSlices = 4;
  static constexpr int kRetrySleepUs = 33000;
  // Bound of the wait for one frame's slices; past it the stage ends.
  static constexpr int kSliceWaitMs = 10000;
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
  // Input 1 takes frames of 32-bit pixels as the board says; input 2 the filter's
  // frame-done token, passed on to the reader.
  bool Init() override;

  // Replaces the 33 ms sleep between retries (tests); before Start.
  void SetRetrySleep(std::function<void(int micros)> sleep);

  int GetRetryLimit() const { return m_RetryLimit; }
  int GetSliceCount() const { return m_SliceCount; }
  // GetTotalBytes: the sum of the slice-0 sizes encoded.

  // Encodes slice |slice|'s current picture and emits it; its size, or -1 when the
  // bridge gave nothing after every retry. Runs on the slice's thread.
  int Encode_Frame(int slice, QVx264BridgeHandle* handle);
  // Slice |slice|'s encoder, or null.
  QVx264BridgeHandle* SliceHandle(int slice);

 protected:
  ~VSVideoEncoderx264() override;

  // Makes the helper threads.
  void PrepareRun() override;
  // Starts them.
  void BeginRun() override;
  // Ends the helpers and releases the encoders.
  void EndRun() override;
  void HandleConfig(tVideoConfig* config) override;
  // Hands every held-back row-pitch notice to the filter, oldest first.
  void ApplyHeldConfigs() override;
  bool ProcessFrame(void* frame) override;

 private:
  // The bridge's settings for |config|.
  QVx264BridgeParam MakeParam(const tVideoConfig& config);
  void CreateEncoders(int width, int height, void* picture);
  void ReleaseEncoders();
  // Waits for every helper's frame; false when one did not finish in time.
  bool WaitForHelpers();
  void DestroyHelpers();

  VSVideoEncoderx264Configuration* const configuration_;
  const bool scripted_;
  QVx264BridgeLibrary library_;
  QVx264BridgeTable bridge_;

  // Set by PrepareRun before the worker starts, then the worker's.
  std::vector<x264EncoderHelperThread*> helpers_;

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

  std::mutex emit_mutex_;
};
