/*
 * Decodes H.264 access units into packed luma planes, and has helpers to list NAL unit types and
 * compare planes. Decode and Flush each feed libavcodec and then let Receive append the finished
 * pictures to the caller's vector. Flush ends the stream, so it comes after the last Decode.
 */
#include "support/media/H264SliceDecoder.h"

#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace qvtest {

H264SliceDecoder::H264SliceDecoder() {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (codec == nullptr) return;
  context_ = avcodec_alloc_context3(codec);
  if (context_ == nullptr) return;
  // One picture in, one out: no frame threads that would hold pictures back.
  context_->thread_count = 1;
  context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
  if (avcodec_open2(context_, codec, nullptr) < 0) {
    // This nulls context_ again, the state in which Decode and Flush return false.
    avcodec_free_context(&context_);
    return;
  }
  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
}

H264SliceDecoder::~H264SliceDecoder() {
  av_packet_free(&packet_);
  av_frame_free(&frame_);
  avcodec_free_context(&context_);
}

bool H264SliceDecoder::Decode(const std::vector<uint8_t>& accessUnit,
                              std::vector<DecodedLuma>* out) {
  if (context_ == nullptr || frame_ == nullptr || packet_ == nullptr) return false;
  if (av_new_packet(packet_, static_cast<int>(accessUnit.size())) < 0) return false;
  std::memcpy(packet_->data, accessUnit.data(), accessUnit.size());
  const int sent = avcodec_send_packet(context_, packet_);
  av_packet_unref(packet_);
  if (sent < 0) return false;
  return Receive(out);
}

bool H264SliceDecoder::Flush(std::vector<DecodedLuma>* out) {
  if (context_ == nullptr) return false;
  // A null packet tells libavcodec that no more input comes, so it gives out the pictures it still
  // holds.
  if (avcodec_send_packet(context_, nullptr) < 0) return false;
  return Receive(out);
}

bool H264SliceDecoder::Receive(std::vector<DecodedLuma>* out) {
  for (;;) {
    const int got = avcodec_receive_frame(context_, frame_);
    // Needing more input and being fully drained are both normal ends, so true does not promise a
    // new picture.
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
    if (got < 0) return false;
    DecodedLuma luma;
    luma.width = frame_->width;
    luma.height = frame_->height;
    luma.y.resize(static_cast<size_t>(luma.width) * static_cast<size_t>(luma.height));
    for (int row = 0; row < luma.height; ++row) {
      // Copied row by row because linesize[0] may be larger than the width; the copy has no gaps
      // between rows.
      std::memcpy(luma.y.data() + static_cast<size_t>(row) * luma.width,
                  frame_->data[0] + static_cast<ptrdiff_t>(row) * frame_->linesize[0],
                  static_cast<size_t>(luma.width));
    }
    out->push_back(std::move(luma));
    av_frame_unref(frame_);
  }
}

std::vector<int> AnnexBNalTypes(const std::vector<uint8_t>& stream) {
  std::vector<int> types;
  const size_t n = stream.size();
  // The bound keeps the byte after the start code in range. A four-byte start code is found too,
  // by its last three bytes.
  for (size_t i = 0; i + 3 < n; ++i) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
      // The low five bits are the NAL unit type: 0x65 gives 5, an IDR slice.
      types.push_back(stream[i + 3] & 0x1F);
      i += 2;
    }
  }
  return types;
}

double LumaPsnr(const uint8_t* a, const uint8_t* b, size_t count) {
  if (count == 0) return 0;
  double sum = 0;
  for (size_t i = 0; i < count; ++i) {
    const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
    sum += d * d;
  }
  // Equal planes have no error to divide by, so they get a fixed high value.
  if (sum == 0) return 99.0;
  const double mse = sum / static_cast<double>(count);
  // If every sample is off by 1, the mean square error is 1 and the result about 48.1 dB.
  return 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace qvtest
