/*
 * Turns encoded packets into two growing float tracks and measures the pitch of such a track.
 * Decode hands one packet to libavcodec, drains the frames it yields and converts them with
 * SampleAt. The tracks accumulate over calls, so ToneFrequency can look at a whole run and skip
 * its start.
 */
#include "support/media/AudioDecoding.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

namespace qvtest {

namespace {

// Planar frames keep a plane for each channel; interleaved ones mix them in plane 0, where sample
// 5 of channel 1 in stereo is at 5 * 2 + 1 = 11. A format not handled below reads as silence.
float SampleAt(const AVFrame* frame, int channel, int index) {
  const auto format = static_cast<AVSampleFormat>(frame->format);
  const int channels = frame->ch_layout.nb_channels;
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  const uint8_t* base = planar ? frame->extended_data[channel] : frame->extended_data[0];
  const int at = planar ? index : index * channels + channel;
  switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_FLT: {
      float v;
      std::memcpy(&v, base + static_cast<size_t>(at) * 4, 4);
      return v;
    }
    case AV_SAMPLE_FMT_S16: {
      int16_t v;
      std::memcpy(&v, base + static_cast<size_t>(at) * 2, 2);
      return static_cast<float>(v) / 32768.0f;
    }
    case AV_SAMPLE_FMT_S32: {
      int32_t v;
      std::memcpy(&v, base + static_cast<size_t>(at) * 4, 4);
      // Divided in double, since a float cannot hold every 32-bit value.
      return static_cast<float>(v / 2147483648.0);
    }
    default:
      return 0.0f;
  }
}

}  // namespace

AudioDecoder::AudioDecoder(Codec codec) {
  const AVCodec* decoder =
      avcodec_find_decoder(codec == Codec::kOpus ? AV_CODEC_ID_OPUS : AV_CODEC_ID_AAC);
  if (decoder == nullptr) return;
  context_ = avcodec_alloc_context3(decoder);
  if (context_ == nullptr) return;
  // Bare Opus packets have no container header to take these from, so they are set before the
  // decoder opens.
  if (codec == Codec::kOpus) {
    context_->sample_rate = 48000;
    av_channel_layout_default(&context_->ch_layout, 2);
  }
  // Freeing also nulls context_, which makes Decode return -1.
  if (avcodec_open2(context_, decoder, nullptr) < 0) avcodec_free_context(&context_);
  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
}

AudioDecoder::~AudioDecoder() {
  av_packet_free(&packet_);
  av_frame_free(&frame_);
  avcodec_free_context(&context_);
}

int AudioDecoder::Decode(const uint8_t* data, size_t size) {
  if (context_ == nullptr || frame_ == nullptr || packet_ == nullptr || size == 0) return -1;
  // The new packet has the padding libavcodec needs after the payload, which the caller's buffer
  // may lack.
  if (av_new_packet(packet_, static_cast<int>(size)) < 0) return -1;
  std::memcpy(packet_->data, data, size);
  const int sent = avcodec_send_packet(context_, packet_);
  av_packet_unref(packet_);
  if (sent < 0) return -1;
  int samples = 0;
  // A packet may be accepted without giving a frame yet; the result is then 0, not -1.
  while (avcodec_receive_frame(context_, frame_) == 0) {
    sample_rate_ = frame_->sample_rate;
    channels_ = frame_->ch_layout.nb_channels;
    for (int i = 0; i < frame_->nb_samples; ++i) {
      left_.push_back(SampleAt(frame_, 0, i));
      // Mono is copied to both tracks, which keeps them equally long.
      right_.push_back(SampleAt(frame_, channels_ > 1 ? 1 : 0, i));
    }
    samples += frame_->nb_samples;
    av_frame_unref(frame_);
  }
  return samples;
}

double ToneFrequency(const std::vector<float>& samples, int sampleRate, size_t skip) {
  std::vector<double> periods;
  double previous = -1.0;
  for (size_t i = skip + 1; i < samples.size(); ++i) {
    const float a = samples[i - 1];
    const float b = samples[i];
    if (a < 0.0f && b >= 0.0f) {
      // Linear interpolation: a = -0.25 and b = 0.75 put the crossing 0.25 after sample i - 1. The
      // test above keeps a - b from being 0.
      const double at = static_cast<double>(i - 1) + a / (a - b);
      if (previous >= 0) periods.push_back(at - previous);
      previous = at;
    }
  }
  if (periods.empty()) return 0.0;
  // The median period: the seams where packets were dropped under load (and the
  // codec's ringing there) add or lose a crossing each, which would move a count
  // over the whole span.
  const auto middle = periods.begin() + static_cast<std::ptrdiff_t>(periods.size() / 2);
  // Only the middle element has to be in place, so a full sort is not needed. A median of 48
  // samples at 48000 Hz gives 1000 Hz.
  std::nth_element(periods.begin(), middle, periods.end());
  return *middle > 0.0 ? sampleRate / *middle : 0.0;
}

}  // namespace qvtest
