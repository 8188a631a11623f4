// The family of audio encoders (CELT, AAC). The producer gives the encoder the
// audio reader's AudioConfig before its Init; each encoder sets its own inputs.
// Encoders run on the thread that delivers the audio packets (the audio reader
// stage's worker).
//
// GetOutputConfig answers what the encoder produces, once Init has succeeded: the
// codec (kVSAudioCodec*, kVSAudioCodecUnknown here), its sample rate and the samples
// per channel in one encoded frame. The producer writes these into the pipeline
// board's AudioConfig for the stages after the encoder.
//
// Lifetime: ended with Release, which deletes the stage.
#pragma once

#include <cstdint>

#include "media/AudioPacket.h"
#include "media/VSEncoder.h"
#include "player/AudioConfig.h"

inline constexpr int32_t kVSAudioCodecUnknown = 0;
inline constexpr int32_t kVSAudioCodecOpus = 1;
inline constexpr int32_t kVSAudioCodecAAC = 2;

struct VSAudioOutputConfig {
  int32_t CodecID = kVSAudioCodecUnknown;
  int32_t SamplesPerSec = 0;
  // Samples per channel in one encoded frame.
  int32_t FrameSize = 0;
};

class VSAudioEncoder : public VSEncoder {
 public:
  // Encoding is driven by the input; nothing here.
  virtual void Start() {}
  // Deletes the stage.
  virtual void Release() { delete this; }
  virtual VSAudioOutputConfig GetOutputConfig() const { return {}; }

  void SetAudioConfig(const AudioConfig& config) { m_AudioConfig = config; }

 protected:
  // The checks every encoder's Init makes of the reader's format: two channels and a
  // positive frame size; false, logged ("Init: ..."), otherwise.
  bool CheckInputLayout() const;
  // Emits (kVSPacketAudio, the output packet) on output 1 with |size| bytes of
  // |data| (a silent frame when |size| is 0: Data null) and |stamp|; the packet is
  // valid during the emission only.
  void EmitOutput(uint32_t size, uint32_t stamp, uint8_t* data);

  AudioConfig m_AudioConfig;
  AudioPacket m_OutputPacket;
};
