// Checks encoded audio the way a receiver hears it: AudioDecoder decodes Opus
// packets (at 48000 Hz) or ADTS AAC frames with libavcodec and keeps the decoded
// left and right samples as floats; ToneFrequency measures the tone of one channel.
//
// Threading: one decoder is used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace qvtest {

class AudioDecoder {
 public:
  enum class Codec { kOpus, kAdtsAac };

  explicit AudioDecoder(Codec codec);
  ~AudioDecoder();
  AudioDecoder(const AudioDecoder&) = delete;
  AudioDecoder& operator=(const AudioDecoder&) = delete;

  // Decodes one packet; the samples per channel it gave, or -1 when libavcodec
  // refused it.
  int Decode(const uint8_t* data, size_t size);

  const std::vector<float>& Left() const { return left_; }
  const std::vector<float>& Right() const { return right_; }
  // As the decoder reports them (0 before the first decoded packet).
  int SampleRate() const { return sample_rate_; }
  int Channels() const { return channels_; }

 private:
  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  std::vector<float> left_;
  std::vector<float> right_;
  int sample_rate_ = 0;
  int channels_ = 0;
};

// The frequency of the tone in |samples| from |skip| on, from the median interval
// between its rising zero crossings (interpolated between samples), so that a few
// seams (packets dropped on the way, a codec's start) do not move it; 0 when fewer
// than two crossings are found.
double ToneFrequency(const std::vector<float>& samples, int sampleRate, size_t skip = 0);

}  // namespace qvtest
