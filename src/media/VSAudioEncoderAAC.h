// The AAC audio encoder stage (facility "VideoStream_Encoder_Audio_AAC", no id):
// FFmpeg's native AAC encoder, low complexity, stereo at the reader's rate, 128000
// bit/s, frames of 1024 samples as planar float in ±1.0 (16-bit readers are
// converted), mid/side and TNS as the encoder chooses by default. Each encoded
// frame goes out on output 1 as (kVSPacketAudio, AudioPacket*) behind a 7-byte ADTS
// header (AdtsHeader.h).
//
// Stamps: each frame's stamp (AudioFrameAssembler) goes into the encoder as the
// frame's pts (time base 1/1000) and is taken back from the packet, so the
// encoder's one-frame delay does not shift stamps. The encoder answers its first
// frame with nothing; the first packet out is its priming packet, stamped one frame
// (1024 samples) before the first input.
//
// Silence: at the start of a silent stretch the partial frame is dropped and one
// frame of zeros is fed, which brings out the delayed real frame; the zeros frame
// counts as the stretch's first frame (its packet comes out later like a real one).
// Every further encoder frame of the stretch goes out as a packet of Size 0 stamped
// with the frame's time.
//
// Init fails (logged) for a reader that is not stereo or has no frame size
// ("Init: ..."), a rate the encoder does not take ("Init: AAC open fail"), options
// it refuses ("Init: AAC set configuration fail"), or no memory.
//
// Threading: Init on the producer's thread; OnDataReady on the one thread that
// delivers packets, which also runs the next stage. No lock, no thread of its own.
//
// Lifetime: made by the factory, SetAudioConfig, Init, wired; Release deletes it.
#pragma once

#include <cstdint>
#include <memory>

#include "base/ThreadChecker.h"
#include "media/AudioFrameAssembler.h"
#include "media/VSAudioEncoder.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

inline constexpr char kVSAudioEncoderAACName[] = "VideoStream_Encoder_Audio_AAC";

class VSAudioEncoderAAC : public VSAudioEncoder, private AudioFrameAssembler::Sink {
 public:
  static constexpr int kFrameSamples = 1024;
  static constexpr int kBitRate = 128000;
  static constexpr int kMaxOutputBytes = 8191;

  VSAudioEncoderAAC();
  ~VSAudioEncoderAAC() override;

  bool Init() override;
  // HandleDoEncode; the type is not examined.
  void OnDataReady(int type, void* packet) override;
  void OnControlReady(int type, void* data) override {}
  // {kVSAudioCodecAAC, the reader's rate, 1024}.
  VSAudioOutputConfig GetOutputConfig() const override;

 private:
  bool OpenEncoder();
  void HandleDoEncode(const AudioPacket* packet);
  // Encodes the frame now in m_pFrame under |stamp| and emits what comes out.
  void EncodeFrame(uint32_t stamp);
  void OnAudioFrame(const uint8_t* samples, uint32_t stamp) override;
  int OnSilenceBegins(uint32_t stamp) override;
  void OnSilentFrame(uint32_t stamp) override { EmitOutput(0, stamp, nullptr); }

  int32_t m_nFrameBytes = 0;
  AudioFrameAssembler m_Assembler;
  std::unique_ptr<uint8_t[]> m_pOutput;
  AVCodecContext* m_pContext = nullptr;
  AVFrame* m_pFrame = nullptr;
  AVPacket* m_pPacket = nullptr;
  // The stamps as a 64-bit pts that keeps rising across the 32-bit wrap.
  int64_t pts_ = 0;
  uint32_t last_stamp_ = 0;
  bool has_pts_ = false;
  bool encode_failure_logged_ = false;
  // The thread that delivers packets, taken by the first one.
  talk_base::ThreadChecker delivering_thread_{false};
};
