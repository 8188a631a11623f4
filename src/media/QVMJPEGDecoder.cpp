#include "media/QVMJPEGDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <cstring>

#include "base/Logging.h"
#include "media/VSMJPEGCodec.h"

namespace {

// Decodes |length| bytes of |jpeg| into |picture|: a copy with libavcodec's zeroed
// padding behind it, so the bit reader never reads the caller's memory past
// |length|.
int DecodeJpegPacket(AVCodecContext* context, const void* jpeg, int length, AVFrame* picture) {
  AVPacket* packet = av_packet_alloc();
  int rc = packet != nullptr ? av_new_packet(packet, length) : AVERROR(ENOMEM);
  if (rc == 0) {
    std::memcpy(packet->data, jpeg, static_cast<size_t>(length));
    rc = avcodec_send_packet(context, packet);
  }
  if (rc == 0) rc = avcodec_receive_frame(context, picture);
  av_packet_free(&packet);
  return rc;
}

// The decoder's picture buffers: a picture whose header names a side larger than
// the converter takes is refused here, before its buffer is allocated. (A bound on
// the pixel count would not do: libavcodec's own size check is already tighter
// than kVSMJPEGMaxSide squared, and a picture 20000 pixels wide and a few high
// passes both.)
int GetBufferOfConvertibleSize(AVCodecContext* context, AVFrame* frame, int flags) {
  if (!VSMJPEGSizeInRange(context->width, context->height) ||
      !VSMJPEGSizeInRange(frame->width, frame->height)) {
    return AVERROR(EINVAL);
  }
  return avcodec_default_get_buffer2(context, frame, flags);
}

}  // namespace

int QVMJPEGDecoder::Decode(const void* jpeg, void* pixels, int length, int format, int width,
                           int height, int /*quality*/) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
  if (codec == nullptr) {
    LOG(LS_ERROR) << "Can not find decoder, mjpeg!!!";
    return kVSMJPEGNoCodec;
  }
  AVCodecContext* context = avcodec_alloc_context3(codec);
  // A picture's header names its size: one larger than the converter takes is
  // refused before libavcodec allocates it.
  if (context != nullptr) context->get_buffer2 = GetBufferOfConvertibleSize;
  if (context == nullptr || !VSMJPEGSizeInRange(width, height) ||
      avcodec_open2(context, codec, nullptr) != 0) {
    LOG(LS_ERROR) << "Create codec context failed!!!";
    avcodec_free_context(&context);
    return kVSMJPEGNoContext;
  }
  int result = kVSMJPEGOk;
  AVFrame* decoded = av_frame_alloc();
  AVFrame* converted = av_frame_alloc();
  SwsContext* converter = nullptr;
  const AVPixelFormat out_format = VSPixelFormatOfCode(format);
  if (decoded == nullptr || converted == nullptr || jpeg == nullptr || length <= 0 ||
      DecodeJpegPacket(context, jpeg, length, decoded) != 0) {
    LOG(LS_ERROR) << "decode failed!";
    result = kVSMJPEGCodecFailed;
  } else if ((converter = VSCreateJpegConverter(
                  decoded->width, decoded->height, static_cast<AVPixelFormat>(decoded->format),
                  decoded->color_range == AVCOL_RANGE_JPEG, width, height, out_format,
                  false)) == nullptr) {
    result = kVSMJPEGNoConverter;
  } else {
    converted->format = out_format;
    converted->width = width;
    converted->height = height;
    // The converter writes whole aligned rows; the caller's buffer is packed, so
    // the picture is converted into a buffer of its own and copied row by row.
    if (pixels == nullptr || av_frame_get_buffer(converted, 0) < 0 ||
        sws_scale(converter, decoded->data, decoded->linesize, 0, decoded->height,
                  converted->data, converted->linesize) <= 0) {
      LOG(LS_ERROR) << "color space conversion failed!";
      result = kVSMJPEGConversionFailed;
    } else {
      const size_t row = static_cast<size_t>(width) * 4;
      auto* out = static_cast<uint8_t*>(pixels);
      for (int y = 0; y < height; ++y) {
        std::memcpy(out + row * static_cast<size_t>(y),
                    converted->data[0] + static_cast<ptrdiff_t>(converted->linesize[0]) * y, row);
      }
      result = static_cast<int>(row * static_cast<size_t>(height));
    }
  }
  sws_freeContext(converter);
  av_frame_free(&converted);
  av_frame_free(&decoded);
  avcodec_free_context(&context);
  return result;
}
