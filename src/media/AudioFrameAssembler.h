// Turns an audio reader's packets into an encoder's frames: it interleaves the two
// channel buffers (by the sample size of the reader's PCMFormat), resamples to the
// encoder's rate when that differs (one libswresample context for the whole run),
// re-blocks into frames of the encoder's size whatever the packet sizes, and stamps
// each frame.
//
// Stamps: a frame carries the stamp of the packet holding its first sample plus
// that sample's offset in the packet × 1000 / the encoder's rate, wrapped to 32
// bits. After resampling a packet's samples are placed where the input count puts
// them (input samples before it × encoder rate / reader rate); the resampler's own
// delay of a few samples is not counted.
//
// Silence: a packet of Size 0 stands for the reader's FrameSize samples. The first
// one of a stretch drops the partial frame and the resampler's history and tells
// the sink (OnSilenceBegins, which answers how many of the stretch's frames it has
// accounted for itself); each further encoder frame the stretch covers goes to
// OnSilentFrame with its own stamp. The first real packet after a stretch starts a
// new frame stamped from that packet.
//
// Faulty packets are logged once each kind ("HandleDoEncode: ..."): a list without
// two channel buffers is dropped, channels of different sizes give the samples of
// the shorter one.
//
// Threading: a plain object of one encoder, used on the thread that encodes.
#pragma once

#include <cstdint>

#include "media/AudioPacket.h"
#include "media/CAudioBuffer.h"
#include "player/AudioConfig.h"

struct SwrContext;

class AudioFrameAssembler {
 public:
  class Sink {
   public:
    // One whole frame: frame-size interleaved stereo samples at the encoder's rate,
    // in the reader's sample format (valid during the call), the first of which
    // falls at |stamp|.
    virtual void OnAudioFrame(const uint8_t* samples, uint32_t stamp) = 0;
    // A silent stretch begins at |stamp|; answers how many of its encoder frames the
    // sink has accounted for itself (0 or 1).
    virtual int OnSilenceBegins(uint32_t stamp) = 0;
    // One encoder frame of silence starting at |stamp|.
    virtual void OnSilentFrame(uint32_t stamp) = 0;

   protected:
    ~Sink() = default;
  };

  // Reader rates the assembler takes.
  static constexpr int kMinInputRate = 8000;
  static constexpr int kMaxInputRate = 192000;

  AudioFrameAssembler() = default;
  ~AudioFrameAssembler();
  AudioFrameAssembler(const AudioFrameAssembler&) = delete;
  AudioFrameAssembler& operator=(const AudioFrameAssembler&) = delete;

  // Takes the reader's format (SamplesPerSec, FrameSize, PCMFormat) and the
  // encoder's rate and frame size; makes the resampler when the rates differ. False,
  // logging nothing, when a rate or size is out of range or the resampler cannot be
  // made.
  bool SetFormat(const AudioConfig& input, int outRate, int frameSamples);
  // Makes the FIFO (two frames); false when out of memory.
  bool AllocateBuffer();

  int BytesPerSample() const { return bytes_per_sample_; }
  // Bytes of one frame: bytes per sample × 2 channels × frame size.
  int FrameBytes() const { return frame_bytes_; }

  // Takes one reader packet; hands every frame it completes to |sink| at once.
  void Add(const AudioPacket& packet, Sink* sink);

 private:
  // Where a packet's first sample falls in the encoder's samples since the last
  // reset, and its stamp.
  struct Anchor {
    int64_t pos = 0;
    uint32_t stamp = 0;
  };

  void AddSilence(uint32_t stamp, Sink* sink);
  void BeginPacket(uint32_t stamp);
  // Input samples since the last reset, counted in encoder samples.
  int64_t Ideal(int64_t inputSamples) const;
  uint32_t StampAt(int64_t pos) const;
  void EmitFrames(Sink* sink);
  void ResetPositions();
  void ResetResampler();

  int in_rate_ = 0;
  int out_rate_ = 0;
  int frame_samples_ = 0;
  int reader_frame_size_ = 0;
  int bytes_per_sample_ = 4;
  // Bytes of one interleaved stereo sample.
  int stride_ = 8;
  int frame_bytes_ = 0;
  // Input samples handed to the resampler at a time (about half a frame out).
  int piece_ = 0;
  SwrContext* swr_ = nullptr;
  CAudioBuffer fifo_;

  // Input samples taken and encoder samples put into the FIFO since the last reset
  // (the start, or either edge of a silent stretch).
  int64_t in_pos_ = 0;
  int64_t out_pos_ = 0;
  Anchor current_;
  Anchor previous_;
  bool has_current_ = false;
  bool has_previous_ = false;
  bool silent_ = false;
  // Frames of the current silent stretch accounted for so far.
  int64_t silent_frames_ = 0;

  bool logged_list_ = false;
  bool logged_uneven_ = false;
  bool logged_add_ = false;
  bool logged_resample_ = false;
};
