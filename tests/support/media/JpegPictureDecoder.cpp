/*
 * Decodes a JPEG in a single pass through libavcodec into tightly packed planes, then averages
 * rectangles of those planes for comparison with computed colours. DecodeJpeg records the chroma
 * shifts and chroma width along with the planes, and MeanYCbCr needs them to find the chroma
 * samples under a luma rectangle. No state passes between calls except libavcodec's log level,
 * which the scope guard at the end changes and puts back.
 */
#include "support/media/JpegPictureDecoder.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

namespace qvtest {

namespace {

// Drops the decoder's row padding. With stride 64 and width 50, row 2 is read at offset 128 and
// written at offset 100. The signed row offset also keeps a negative stride valid.
void CopyPlane(const uint8_t* source, int stride, int width, int height,
               std::vector<uint8_t>* out) {
  out->resize(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (int row = 0; row < height; ++row) {
    std::memcpy(out->data() + static_cast<size_t>(row) * static_cast<size_t>(width),
                source + static_cast<ptrdiff_t>(row) * stride, static_cast<size_t>(width));
  }
}

}  // namespace

bool DecodeJpeg(const uint8_t* data, size_t size, DecodedJpeg* out) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
  if (codec == nullptr) return false;
  AVCodecContext* context = avcodec_alloc_context3(codec);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  // The chain stops at the first failure, so the context is not opened and the packet gets no
  // buffer unless all three allocations worked.
  bool ok = context != nullptr && packet != nullptr && frame != nullptr &&
            avcodec_open2(context, codec, nullptr) == 0 &&
            av_new_packet(packet, static_cast<int>(size)) == 0;
  if (ok) {
    std::memcpy(packet->data, data, size);
    // One packet has to give its picture at once: nothing drains the decoder, so an answer of
    // "needs more input" counts as failure too.
    ok = avcodec_send_packet(context, packet) == 0 && avcodec_receive_frame(context, frame) == 0;
  }
  const AVPixFmtDescriptor* desc =
      ok ? av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format)) : nullptr;
  // Grey pictures have no chroma planes, and in RGB formats planes 1 and 2 do not hold Cb and Cr,
  // so both are refused. |out| is written only inside this branch and keeps its former content on
  // failure.
  if (desc != nullptr && desc->nb_components >= 3 && (desc->flags & AV_PIX_FMT_FLAG_RGB) == 0) {
    out->width = frame->width;
    out->height = frame->height;
    out->fullRange = frame->color_range == AVCOL_RANGE_JPEG ||
                     frame->format == AV_PIX_FMT_YUVJ420P ||
                     frame->format == AV_PIX_FMT_YUVJ422P || frame->format == AV_PIX_FMT_YUVJ444P;
    out->chromaShiftX = desc->log2_chroma_w;
    out->chromaShiftY = desc->log2_chroma_h;
    // Rounds up, as the decoder does for odd sizes: width 35 with shift 1 gives 18 chroma columns,
    // where a plain shift would give 17 and lose the last one.
    out->chromaWidth = AV_CEIL_RSHIFT(frame->width, desc->log2_chroma_w);
    out->chromaHeight = AV_CEIL_RSHIFT(frame->height, desc->log2_chroma_h);
    CopyPlane(frame->data[0], frame->linesize[0], out->width, out->height, &out->y);
    CopyPlane(frame->data[1], frame->linesize[1], out->chromaWidth, out->chromaHeight, &out->cb);
    CopyPlane(frame->data[2], frame->linesize[2], out->chromaWidth, out->chromaHeight, &out->cr);
  } else {
    ok = false;
  }
  // Every path ends here, early failures included; the three free functions accept a pointer that
  // holds null.
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  return ok;
}

// Neither rounds nor clamps, so a comparison needs a tolerance. For (200, 40, 40), Y is 59.8 +
// 23.48 + 4.56 = 87.84, Cb about 101 and Cr 208.
YCbCr JfifOf(int r, int g, int b) {
  return {0.299 * r + 0.587 * g + 0.114 * b, 128 - 0.168736 * r - 0.331264 * g + 0.5 * b,
          128 + 0.5 * r - 0.418688 * g - 0.081312 * b};
}

// The rectangle must lie inside the picture, since indices are not checked, and must span at least
// one chroma sample each way, since the sums are divided by the sample counts.
YCbCr MeanYCbCr(const DecodedJpeg& picture, int x, int y, int w, int h) {
  YCbCr sum;
  for (int row = y; row < y + h; ++row) {
    for (int col = x; col < x + w; ++col) {
      sum.y += picture.y[static_cast<size_t>(row) * static_cast<size_t>(picture.width) +
                         static_cast<size_t>(col)];
    }
  }
  // Shifts round down. With both shifts 1, the luma rectangle (8, 8, 16, 16) becomes chroma (4, 4,
  // 8, 8), so 256 luma samples but 64 chroma samples are averaged.
  const int cx = x >> picture.chromaShiftX;
  const int cy = y >> picture.chromaShiftY;
  const int cw = w >> picture.chromaShiftX;
  const int ch = h >> picture.chromaShiftY;
  for (int row = cy; row < cy + ch; ++row) {
    for (int col = cx; col < cx + cw; ++col) {
      const size_t at =
          static_cast<size_t>(row) * static_cast<size_t>(picture.chromaWidth) + static_cast<size_t>(col);
      sum.cb += picture.cb[at];
      sum.cr += picture.cr[at];
    }
  }
  const double luma = static_cast<double>(w) * h;
  const double chroma = static_cast<double>(cw) * ch;
  return {sum.y / luma, sum.cb / chroma, sum.cr / chroma};
}

// The level is global to the process, so nested guards must end in reverse order for the first
// level to come back.
QuietAvLog::QuietAvLog() : saved_(av_log_get_level()) { av_log_set_level(AV_LOG_QUIET); }

QuietAvLog::~QuietAvLog() { av_log_set_level(saved_); }

}  // namespace qvtest
