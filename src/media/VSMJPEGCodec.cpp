/*
 * Turns packed 32-bit pixels into JPEG packets through libswscale and libavcodec. A pixel format
 * code picks the source layout, a converter built for that layout fills a full-range YUV 4:2:0
 * frame, and the frame then passes through an opened encoder context into the caller's packet.
 * Nothing is kept between calls: context, frame and converter are handed to the caller, who passes
 * them back in. Their sizes have to agree, because the later steps do not compare them.
 */
#include "media/VSMJPEGCodec.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <vector>

#include "base/Logging.h"
#include "media/VSScalePackedWithin.h"

namespace {

// A "J" format's plain twin; |*full| is set when |format| is one.
AVPixelFormat PlainJpegFormat(AVPixelFormat format, bool* full) {
  switch (format) {
    case AV_PIX_FMT_YUVJ420P:
      *full = true;
      return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
      *full = true;
      return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
      *full = true;
      return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P:
      *full = true;
      return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P:
      *full = true;
      return AV_PIX_FMT_YUV411P;
    default:
      // Any other format leaves |*full| as it came, so the caller's own range flag still counts.
      return format;
  }
}

}  // namespace

AVCodecContext* VSOpenMJPEGEncoder(int width, int height, int quality, bool globalHeader,
                                   int* result) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  if (codec == nullptr) {
    LOG(LS_ERROR) << "Can not find decoder, mjpeg!!!";
    *result = kVSMJPEGNoCodec;
    return nullptr;
  }
  AVCodecContext* context = avcodec_alloc_context3(codec);
  // A null context, a size out of range and a refused open all end in the one failure path below.
  if (context != nullptr && VSMJPEGSizeInRange(width, height)) {
    // Equal bounds leave rate control no room to vary the quantizer from picture to picture.
    context->qmin = quality;
    context->qmax = quality;
    context->width = width;
    context->height = height;
    context->time_base = AVRational{1, 25};
    context->max_b_frames = 0;
    context->codec_type = AVMEDIA_TYPE_VIDEO;
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    context->color_range = AVCOL_RANGE_JPEG;
    if (globalHeader) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(context, codec, nullptr) == 0) {
      *result = kVSMJPEGOk;
      return context;
    }
  }
  LOG(LS_ERROR) << "Create codec context failed!!!";
  avcodec_free_context(&context);
  *result = kVSMJPEGNoContext;
  return nullptr;
}

AVFrame* VSAllocJpegPicture(int width, int height) {
  AVFrame* picture = av_frame_alloc();
  if (picture == nullptr) return nullptr;
  picture->format = AV_PIX_FMT_YUV420P;
  picture->color_range = AVCOL_RANGE_JPEG;
  picture->width = width;
  picture->height = height;
  picture->pts = 0;
  // The buffer is sized from the format, width and height set above. On failure av_frame_free also
  // nulls |picture|, so the return below gives null.
  if (av_frame_get_buffer(picture, 0) < 0) av_frame_free(&picture);
  return picture;
}

SwsContext* VSCreateJpegConverter(int srcWidth, int srcHeight, AVPixelFormat srcFormat,
                                  bool srcFullRange, int dstWidth, int dstHeight,
                                  AVPixelFormat dstFormat, bool dstFullRange) {
  bool src_full = srcFullRange;
  bool dst_full = dstFullRange;
  // The caller's flag seeds the range and a "J" format can only raise it: YUVJ420P with
  // |srcFullRange| false is still read as YUV420P at full range.
  srcFormat = PlainJpegFormat(srcFormat, &src_full);
  dstFormat = PlainJpegFormat(dstFormat, &dst_full);
  SwsContext* converter = nullptr;
  if (srcFormat != AV_PIX_FMT_NONE && dstFormat != AV_PIX_FMT_NONE &&
      VSMJPEGSizeInRange(srcWidth, srcHeight) && VSMJPEGSizeInRange(dstWidth, dstHeight)) {
    converter = sws_getContext(srcWidth, srcHeight, srcFormat, dstWidth, dstHeight, dstFormat,
                               SWS_BICUBIC, nullptr, nullptr, nullptr);
  }
  if (converter == nullptr) {
    LOG(LS_ERROR) << "can not create colorspace converter!";
    return nullptr;
  }
  const int* bt601 = sws_getCoefficients(SWS_CS_ITU601);
  // Both sides use BT.601. Brightness 0 is neutral, and 1 << 16 is 1.0 in 16.16 fixed point, which
  // leaves contrast and saturation unchanged.
  sws_setColorspaceDetails(converter, bt601, src_full ? 1 : 0, bt601, dst_full ? 1 : 0, 0,
                           1 << 16, 1 << 16);
  return converter;
}

bool VSConvertPackedToJpegPicture(SwsContext* converter, const void* pixels, int width,
                                  int pitch, int height, AVFrame* picture) {
  // The frame's last rows go in from a copy: libswscale reads past a row's end.
  std::vector<uint8_t> tail;
  // Each pixel takes 4 bytes, hence width * 4 as the used row length. A result of 0 counts as a
  // failure, like a negative one.
  if (pixels == nullptr || width <= 0 ||
      VSScalePackedWithin(converter, static_cast<const uint8_t*>(pixels), pitch, width * 4,
                          height, picture->data, picture->linesize, &tail) <= 0) {
    LOG(LS_ERROR) << "color space conversion failed!";
    return false;
  }
  return true;
}

int VSEncodeJpegPicture(AVCodecContext* context, const AVFrame* picture, AVPacket* packet,
                        const char* failureLine) {
  // Drops what an earlier call left, so a failed encode cannot leave an old JPEG in the packet.
  av_packet_unref(packet);
  int rc = avcodec_send_frame(context, picture);
  if (rc >= 0) rc = avcodec_receive_packet(context, packet);
  // EAGAIN is negative too, so it is tested before the general check; it means no packet for now
  // and is not logged.
  if (rc == AVERROR(EAGAIN)) return 1;
  if (rc < 0) {
    LOG(LS_ERROR) << failureLine;
    return rc;
  }
  return 0;
}

AVPixelFormat VSPixelFormatOfCode(int code) {
  switch (code) {
    case 1:
      return AV_PIX_FMT_ARGB;
    case 2:
      return AV_PIX_FMT_RGBA;
    case 3:
      return AV_PIX_FMT_ABGR;
    case 4:
      return AV_PIX_FMT_BGRA;
    // VSCreateJpegConverter refuses this value, so an unknown code ends there as a logged failure.
    default:
      return AV_PIX_FMT_NONE;
  }
}
