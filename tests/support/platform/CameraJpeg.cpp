/*
 * Turns one packed YUYV picture into a single JPEG. The samples are stretched from limited to full
 * range while they are spread over three planes, and the planar frame then goes through the
 * encoder once. Each failure leaves the result empty, and all paths after the size check share the
 * same cleanup.
 */
#include "support/platform/CameraJpeg.h"

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace qvtest {

namespace {

// Full range from limited range, rounded.
uint8_t FullRangeLuma(int y) {
  // 16 becomes 0, 235 becomes 255 and 126 becomes 128; the clamp catches samples outside 16 to
  // 235.
  return static_cast<uint8_t>(std::clamp((y - 16) * 255.0 / 219.0 + 0.5, 0.0, 255.0));
}
// The neutral 128 stays 128. 240 works out at 256 and is clamped to 255.
uint8_t FullRangeChroma(int c) {
  return static_cast<uint8_t>(std::clamp((c - 128) * 255.0 / 224.0 + 128.5, 0.0, 255.0));
}

}  // namespace

std::vector<uint8_t> JpegOfYuyv(const std::vector<uint8_t>& yuyv, int width, int height,
                                int qscale) {
  std::vector<uint8_t> jpeg;
  // YUYV takes two bytes per pixel, so 640 x 480 needs 614400 bytes; a shorter buffer would be
  // read past its end.
  if (yuyv.size() < static_cast<size_t>(width) * height * 2) return jpeg;
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  AVCodecContext* encoder = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  if (encoder != nullptr && frame != nullptr && packet != nullptr) {
    encoder->width = width;
    encoder->height = height;
    encoder->pix_fmt = AV_PIX_FMT_YUV422P;
    encoder->color_range = AVCOL_RANGE_JPEG;
    encoder->time_base = {1, 30};
    // The flag selects a fixed quantiser, which libavcodec expects in lambda units, hence the
    // factor.
    encoder->flags |= AV_CODEC_FLAG_QSCALE;
    encoder->global_quality = FF_QP2LAMBDA * qscale;
    frame->format = AV_PIX_FMT_YUV422P;
    frame->width = width;
    frame->height = height;
    frame->color_range = AVCOL_RANGE_JPEG;
    frame->quality = encoder->global_quality;
    if (avcodec_open2(encoder, codec, nullptr) == 0 && av_frame_get_buffer(frame, 0) == 0) {
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; x += 2) {
          // Four bytes hold two pixels as Y0 U Y1 V: both lumas are kept and the pair shares one U
          // and one V. Rows are addressed by linesize because they may be padded.
          const uint8_t* p = yuyv.data() + (static_cast<size_t>(y) * width + x) * 2;
          frame->data[0][y * frame->linesize[0] + x] = FullRangeLuma(p[0]);
          frame->data[0][y * frame->linesize[0] + x + 1] = FullRangeLuma(p[2]);
          frame->data[1][y * frame->linesize[1] + x / 2] = FullRangeChroma(p[1]);
          frame->data[2][y * frame->linesize[2] + x / 2] = FullRangeChroma(p[3]);
        }
      }
      if (avcodec_send_frame(encoder, frame) == 0 && avcodec_receive_packet(encoder, packet) == 0) {
        jpeg.assign(packet->data, packet->data + packet->size);
      }
    }
  }
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&encoder);
  return jpeg;
}

}  // namespace qvtest
