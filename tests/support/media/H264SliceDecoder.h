// Decodes an H.264 Annex-B stream with libavcodec, one access unit at a time, and
// keeps the luma plane of every picture that comes out. The H.264 encoder's slices
// are independent streams (each has its own SPS and PPS), so a test decodes each
// with a decoder of its own and stacks the pictures.
//
// Threading: one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace qvtest {

struct DecodedLuma {
  int width = 0;
  int height = 0;
  // width × height bytes, rows contiguous.
  std::vector<uint8_t> y;
};

class H264SliceDecoder {
 public:
  H264SliceDecoder();
  ~H264SliceDecoder();
  H264SliceDecoder(const H264SliceDecoder&) = delete;
  H264SliceDecoder& operator=(const H264SliceDecoder&) = delete;

  // Feeds one access unit and appends the pictures it yields; false when
  // libavcodec rejects the data.
  bool Decode(const std::vector<uint8_t>& accessUnit, std::vector<DecodedLuma>* out);
  // Drains the pictures still held; false on an error.
  bool Flush(std::vector<DecodedLuma>* out);

 private:
  bool Receive(std::vector<DecodedLuma>* out);

  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
};

// NAL unit types the tests look for.
inline constexpr int kNalIdr = 5;
inline constexpr int kNalSps = 7;

// The NAL unit types (5 IDR slice, 7 SPS, 8 PPS, ...) of an Annex-B byte stream, in
// order.
std::vector<int> AnnexBNalTypes(const std::vector<uint8_t>& stream);

// Luma PSNR in dB of two planes of |count| bytes; 99 when they are equal.
double LumaPsnr(const uint8_t* a, const uint8_t* b, size_t count);

}  // namespace qvtest
