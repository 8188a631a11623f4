// The MJPEG encoder stage (facility "VideoStream_Encoder_Video_MJPEG", by name
// only): every frame of 32-bit BGRA pixels becomes one JPEG picture (libavcodec,
// q 15, full-range YUV 4:2:0 by a bicubic libswscale conversion at the source
// size), emitted as a VideoPacket of slice 0 on output 1 (also with size 0 when
// the codec gave nothing); after every frame the frame-done token (0, null) goes
// out on output 2. No filter: a feature that asks for MJPEG names none.
//
// The worker loop, the frame hand-over, Stop and the end report are the shared
// VSVideoEncoderLoop's.
//
// Configuration (taken on the worker): re-emitted on SignalVideoConfig, then bit 2
// releases the codec and bit 1 (re-)creates it at the record's source size (the
// output size is kept but does not change the picture); bit 4 changes nothing
// (every picture is a key picture). Until the first create, frames pass only their
// token.
//
// Row pitch: frames are read with rows of width × 4 bytes until a marked frame
// takes the held-back row-pitch notices (type 8); then the last one's pitch holds
// (a pitch below width × 4 is ignored, logged once).
//
// Lifetime: made by the factory, Init, QVSignalThread::Start, Stop, then
// Destroy(true). Stop of a stage that never ran returns at once.
//
// Threading: OnDataReady runs on the reader's thread, Configure and Stop on the
// producer's; the codec, the conversion and both outputs only on the worker.
#pragma once

#include <cstdint>

#include "media/VSVideoEncoderLoop.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

inline constexpr char kVSVideoEncoderMJPEGName[] = "VideoStream_Encoder_Video_MJPEG";

class VSVideoEncoderMJPEG : public VSVideoEncoderLoop {
 public:
  // Presentation time step per encoded frame: 1000 / 25 ms at 90 kHz.
  static constexpr int64_t kPtsStep = 3600;
  static constexpr int kQuality = 15;

  VSVideoEncoderMJPEG();

  // State 1001; true.
  bool Init() override;

  // The worker's (tests read them after the worker has taken a frame).
  int GetSourceWidth() const { return m_nSrcWidth.load(); }
  int GetSourceHeight() const { return m_nSrcHeight.load(); }
  // The presentation time of the last frame encoded since the codec was created.
  int64_t GetLastPts() const { return last_pts_.load(); }
  bool HasCodec() const { return has_codec_.load(); }

 protected:
  ~VSVideoEncoderMJPEG() override;

  void EndRun() override;
  void HandleConfig(tVideoConfig* config) override;
  // Takes every held-back notice; the last pitch holds.
  void ApplyHeldConfigs() override;
  bool ProcessFrame(void* frame) override;

 private:
  void CreateCodec(int width, int height);
  void ReleaseCodec();
  // Encodes one frame and emits its packet; its size, or -1 when the conversion
  // failed (nothing emitted).
  int EncodeFrame(const void* pixels);

  // The worker's.
  AVCodecContext* m_pCodecCtx = nullptr;
  SwsContext* m_pConverter = nullptr;
  AVFrame* m_pPicture = nullptr;
  AVPacket* m_pPacket = nullptr;
  std::atomic<int> m_nSrcWidth{0};
  std::atomic<int> m_nSrcHeight{0};
  int m_nOutWidth = 0;
  int m_nOutHeight = 0;
  // The pitch of the last row-pitch notice taken; 0 before the first.
  uint32_t row_pitch_ = 0;
  bool short_pitch_logged_ = false;
  std::atomic<int64_t> last_pts_{0};
  std::atomic<bool> has_codec_{false};
};
