/*
 * Turns a BMP file or buffer into tightly packed rows of four-byte pixels. DecodeFile only gathers
 * the bytes; Decode sends them to libavcodec as one packet, takes one frame and copies it out.
 * Every failure sets the reason text and leaves the picture untouched, since it is written only
 * after the last check. Each call makes and frees its own codec objects.
 */
#include "features/BmpDecoder.h"

#include <cstring>
#include <fstream>
#include <cstddef>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

namespace {

// The libav free functions take the pointer's address and null it; here that clears only the
// parameter, which unique_ptr has already given up.
struct BmpCodecFree {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

std::string BmpAvError(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof(text));
  return text;
}

}  // namespace

BmpDecoder::Outcome BmpDecoder::DecodeFile(const std::string& path, Picture* picture,
                                           std::string* why) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *why = "cannot be opened";
    return Outcome::kNoFile;
  }
  std::vector<uint8_t> bytes;
  char chunk[65536];
  // A short last read fails but still delivers bytes, so the count is tested too: 70000 bytes
  // arrive as 65536 and then 4464.
  while (file.read(chunk, sizeof(chunk)) || file.gcount() > 0) {
    bytes.insert(bytes.end(), chunk, chunk + file.gcount());
    // Tested per chunk, so an oversized file is dropped at most one chunk past the limit.
    if (bytes.size() > kMaxFileBytes) {
      *why = "larger than " + std::to_string(kMaxFileBytes) + " bytes";
      return Outcome::kUndecodable;
    }
  }
  return Decode(bytes.data(), bytes.size(), picture, why);
}

BmpDecoder::Outcome BmpDecoder::Decode(const uint8_t* data, size_t size, Picture* picture,
                                       std::string* why) {
  // Also catches an empty file from DecodeFile, and the upper bound keeps the size within the int
  // that av_new_packet takes.
  if (data == nullptr || size == 0 || size > kMaxFileBytes) {
    *why = "empty or too large";
    return Outcome::kUndecodable;
  }
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_BMP);
  std::unique_ptr<AVCodecContext, BmpCodecFree> context(
      codec != nullptr ? avcodec_alloc_context3(codec) : nullptr);
  std::unique_ptr<AVPacket, BmpCodecFree> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, BmpCodecFree> frame(av_frame_alloc());
  if (context == nullptr || packet == nullptr || frame == nullptr ||
      avcodec_open2(context.get(), codec, nullptr) < 0) {
    *why = "no BMP decoder";
    return Outcome::kUndecodable;
  }
  // The decoder reads a little past the end: a padded copy.
  if (av_new_packet(packet.get(), static_cast<int>(size)) < 0) {
    *why = "out of memory";
    return Outcome::kUndecodable;
  }
  std::memcpy(packet->data, data, size);
  int result = avcodec_send_packet(context.get(), packet.get());
  if (result >= 0) result = avcodec_receive_frame(context.get(), frame.get());
  if (result < 0) {
    *why = "does not decode: " + BmpAvError(result);
    return Outcome::kUndecodable;
  }
  // The copy below assumes four bytes per pixel, so a 24-bit picture, which decodes as BGR24, must
  // stop here.
  if (frame->format != AV_PIX_FMT_BGRA) {
    const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame->format));
    *why = std::string("not 4 samples per pixel (") + (name != nullptr ? name : "?") + ")";
    return Outcome::kNotBgra;
  }
  if (frame->width <= 0 || frame->height <= 0 || frame->data[0] == nullptr) {
    *why = "an empty picture";
    return Outcome::kUndecodable;
  }
  const size_t row = static_cast<size_t>(frame->width) * 4;
  picture->width = frame->width;
  picture->height = frame->height;
  picture->pixels.resize(row * static_cast<size_t>(frame->height));
  // Copied row by row because the frame's line size may include padding; the signed offset also
  // suits a negative line size.
  for (int y = 0; y < frame->height; ++y) {
    std::memcpy(picture->pixels.data() + row * static_cast<size_t>(y),
                frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0], row);
  }
  return Outcome::kOk;
}
