// The default audio encoder stage (facility "VideoStream_Encoder_Audio_Celt", id 9):
// CELT through libopus in its CELT-only mode (restricted low delay), 48000 Hz
// stereo, 64000 bit/s variable rate, frames of 480 samples (10 ms). Whatever the
// reader delivers is interleaved, resampled to 48000 Hz (32000 and 44100 readers;
// one resampler for the whole run) and re-blocked into frames of 480 samples; every
// whole frame is encoded at once and emitted on output 1 as (kVSPacketAudio,
// AudioPacket*) whose payload is the Opus packet. Stamps, silence and faulty packets
// as AudioFrameAssembler says: each encoder frame of a silent stretch goes out as a
// packet of Size 0 stamped with the frame's time.
//
// Init fails (logged) for a reader that is not stereo, has no frame size or a rate
// outside 8000-192000 Hz ("CeltLoad: celt_mode_create() fail"), or when the encoder
// cannot be made; each failure ends with "Init: can not init celt" or the buffer's
// out-of-memory line.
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

struct OpusEncoder;

inline constexpr char kVSAudioEncoderCeltName[] = "VideoStream_Encoder_Audio_Celt";
inline constexpr int32_t kVSAudioEncoderCeltId = 9;

class VSAudioEncoderCelt : public VSAudioEncoder, private AudioFrameAssembler::Sink {
 public:
  static constexpr int kSampleRate = 48000;
  static constexpr int kFrameSamples = 480;
  static constexpr int kBitRate = 64000;
  static constexpr int kOutputBlockBytes = 10000;

  // |outputBlockBytes|: the room each encoded frame may take (tests make encoding
  // fail with 0).
  explicit VSAudioEncoderCelt(int outputBlockBytes = kOutputBlockBytes);
  ~VSAudioEncoderCelt() override;

  bool Init() override;
  // HandleDoEncode; the type is not examined.
  void OnDataReady(int type, void* packet) override;
  void OnControlReady(int type, void* data) override {}
  // {kVSAudioCodecOpus, 48000, 480}.
  VSAudioOutputConfig GetOutputConfig() const override;

 private:
  bool CeltLoad();
  void HandleDoEncode(const AudioPacket* packet);
  void OnAudioFrame(const uint8_t* samples, uint32_t stamp) override;
  int OnSilenceBegins(uint32_t stamp) override { return 0; }
  void OnSilentFrame(uint32_t stamp) override { EmitOutput(0, stamp, nullptr); }

  int32_t m_nFrameBytes = 0;
  AudioFrameAssembler m_Assembler;
  const int m_nOutputBlockBytes;
  std::unique_ptr<uint8_t[]> m_pOutput;
  OpusEncoder* m_pEncoder = nullptr;
  bool encode_failure_logged_ = false;
  // The thread that delivers packets, taken by the first one.
  talk_base::ThreadChecker delivering_thread_{false};
};
