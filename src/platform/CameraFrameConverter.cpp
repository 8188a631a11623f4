/*
 * Convert checks the destination and then takes one of two paths: YUYV goes straight to
 * libswscale, while a JPEG is first decoded into picture_. Both paths get their scaler from
 * ScalerFor, which keeps the last one, so a steady stream of equal frames sets it up once. The
 * decoder is opened by the first JPEG and then reused. Failures end in Drop, whose false becomes
 * the answer of Convert.
 */
#include "platform/CameraFrameConverter.h"

#include <cstdint>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "base/Logging.h"
#include "platform/CameraDevices.h"

namespace {

// The lower bound matters as well: it turns away zero and negative sides before they are cast to
// unsigned or reach libswscale.
bool CameraSideOk(int32_t side) { return side >= 1 && side <= kCameraMaxSide; }

// The limited-range twin of a JPEG's full-range format; libswscale warns for
// every context made with the deprecated yuvj formats.
AVPixelFormat CameraPlainFormat(int format, bool* fullRange) {
  *fullRange = true;
  // For example, YUVJ422P becomes YUV422P with |fullRange| true. Other formats pass through with
  // false, and ConvertJpeg then still looks at the picture's color_range.
  switch (format) {
    case AV_PIX_FMT_YUVJ420P:
      return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
      return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
      return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P:
      return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P:
      return AV_PIX_FMT_YUV411P;
    default:
      *fullRange = false;
      return static_cast<AVPixelFormat>(format);
  }
}

std::string CameraAvError(int error) {
  // av_strerror writes a generic text for codes it does not know, so its result needs no check.
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof(text));
  return text;
}

}  // namespace

CameraFrameConverter::CameraFrameConverter() = default;

CameraFrameConverter::~CameraFrameConverter() {
  // These calls all accept null, which is what the decoder members still are when only YUYV frames
  // came.
  sws_freeContext(scaler_);
  av_frame_free(&picture_);
  av_packet_free(&packet_);
  avcodec_free_context(&decoder_);
}

bool CameraFrameConverter::Drop(const std::string& why) {
  // The flag covers all reasons together: after one short YUYV frame, a later decoder failure is
  // silent too.
  if (!drop_logged_) {
    drop_logged_ = true;
    LOG(LS_WARNING) << "CameraFrameConverter: frame dropped: " << why
                    << " (later drops are not logged)";
  }
  return false;
}

bool CameraFrameConverter::Convert(CameraPixelFormat format, const uint8_t* data, size_t size,
                                   int32_t width, int32_t height, int32_t bytesPerLine,
                                   uint8_t* dst, int32_t dstWidth, int32_t dstHeight,
                                   int32_t dstPitch) {
  // Dividing the pitch avoids the overflow that multiplying the width could bring, and refuses
  // negative pitches. A width of 640 needs 2560 bytes: 2559 / 4 = 639 is refused.
  if (dst == nullptr || !CameraSideOk(dstWidth) || !CameraSideOk(dstHeight) ||
      dstPitch / 4 < dstWidth) {
    return Drop("no destination of a usable size");
  }
  if (format == CameraPixelFormat::kYUYV) {
    return ConvertYuyv(data, size, width, height, bytesPerLine, dst, dstWidth, dstHeight,
                       dstPitch);
  }
  return ConvertJpeg(data, size, dst, dstWidth, dstHeight, dstPitch);
}

SwsContext* CameraFrameConverter::ScalerFor(int width, int height, int pixelFormat,
                                            bool fullRange, int dstWidth, int dstHeight) {
  const ScalerKey key{width, height, pixelFormat, fullRange, dstWidth, dstHeight};
  if (scaler_ != nullptr && key == key_) return scaler_;
  sws_freeContext(scaler_);
  // The key is cleared before the attempt and set only after success, so it never describes a
  // scaler that was not made. After a refusal scaler_ is null and the next frame tries again.
  key_ = ScalerKey();
  scaler_ = sws_getContext(width, height, static_cast<AVPixelFormat>(pixelFormat), dstWidth,
                           dstHeight, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (scaler_ == nullptr) return nullptr;
  // BT.601 both ways; the source's range as the camera sends it.
  const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
  // The 1 after the second coefficients asks for full-range output. The last three values are
  // neutral: brightness 0, then contrast and saturation of 1.0 in 16.16 fixed point.
  sws_setColorspaceDetails(scaler_, coefficients, fullRange ? 1 : 0, coefficients, 1, 0,
                           1 << 16, 1 << 16);
  key_ = key;
  return scaler_;
}

bool CameraFrameConverter::ConvertYuyv(const uint8_t* data, size_t size, int32_t width,
                                       int32_t height, int32_t bytesPerLine, uint8_t* dst,
                                       int32_t dstWidth, int32_t dstHeight, int32_t dstPitch) {
  if (!CameraSideOk(width) || !CameraSideOk(height)) return Drop("YUYV size out of range");
  // YUYV takes two bytes per pixel: 640 pixels need 1280, and 1279 / 2 = 639 is refused.
  if (bytesPerLine / 2 < width) return Drop("YUYV rows shorter than the width");
  // Computed in 64 bits because |bytesPerLine| has no upper limit here. Row padding counts, the
  // last row's included: 1280 × 480 needs 614400 bytes. Extra bytes after that are accepted and
  // ignored.
  const uint64_t needed = static_cast<uint64_t>(bytesPerLine) * static_cast<uint64_t>(height);
  if (data == nullptr || static_cast<uint64_t>(size) < needed) {
    return Drop("YUYV frame of " + std::to_string(size) + " bytes, shorter than its " +
                std::to_string(height) + " rows");
  }
  SwsContext* scaler = ScalerFor(width, height, AV_PIX_FMT_YUYV422, false, dstWidth, dstHeight);
  if (scaler == nullptr) return Drop("libswscale refuses the sizes");
  const uint8_t* const planes[1] = {data};
  const int strides[1] = {bytesPerLine};
  uint8_t* const out[1] = {dst};
  const int outStrides[1] = {dstPitch};
  // The whole picture goes in as one slice, so any count of output rows other than |dstHeight|
  // means failure.
  return sws_scale(scaler, planes, strides, 0, height, out, outStrides) == dstHeight ||
         Drop("libswscale failed");
}

bool CameraFrameConverter::OpenDecoder() {
  if (decoder_ != nullptr) return true;
  if (decoder_failed_) return false;
  // Marked as failed until everything below has worked, so that a missing MJPEG codec is looked up
  // once and not again for each frame.
  decoder_failed_ = true;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
  if (codec == nullptr) return false;
  decoder_ = avcodec_alloc_context3(codec);
  packet_ = av_packet_alloc();
  picture_ = av_frame_alloc();
  if (decoder_ == nullptr || packet_ == nullptr || picture_ == nullptr) return false;
  // ConvertJpeg expects a picture right after its packet; frame threading would delay it.
  decoder_->thread_count = 1;
  // This bounds the area, not the sides: 20000 × 10000 stays below 268435456 pixels, so
  // ConvertJpeg checks each side itself.
  decoder_->max_pixels = static_cast<int64_t>(kCameraMaxSide) * kCameraMaxSide;
  if (avcodec_open2(decoder_, codec, nullptr) < 0) {
    // Also sets decoder_ to null; a pointer left here would pass for an open decoder at the next
    // call.
    avcodec_free_context(&decoder_);
    return false;
  }
  decoder_failed_ = false;
  return true;
}

bool CameraFrameConverter::ConvertJpeg(const uint8_t* data, size_t size, uint8_t* dst,
                                       int32_t dstWidth, int32_t dstHeight, int32_t dstPitch) {
  if (data == nullptr || size == 0) return Drop("empty JPEG frame");
  // av_new_packet takes an int and adds the padding to it, so the sum must still fit.
  if (size > static_cast<size_t>(INT32_MAX) - AV_INPUT_BUFFER_PADDING_SIZE) {
    return Drop("JPEG frame too large");
  }
  if (!OpenDecoder()) return Drop("no MJPEG decoder");
  // The decoder reads a little past the end: a padded copy of the frame.
  if (av_new_packet(packet_, static_cast<int>(size)) < 0) return Drop("out of memory");
  std::memcpy(packet_->data, data, size);
  int result = avcodec_send_packet(decoder_, packet_);
  // The decoder holds its own reference to what it accepted, so the packet can be emptied on
  // success and failure alike.
  av_packet_unref(packet_);
  if (result >= 0) result = avcodec_receive_frame(decoder_, picture_);
  if (result < 0) {
    // The decoder stays usable for the next frame.
    avcodec_flush_buffers(decoder_);
    return Drop("JPEG does not decode: " + CameraAvError(result));
  }
  bool fullRange = false;
  const AVPixelFormat format = CameraPlainFormat(picture_->format, &fullRange);
  // Full range can be told in two ways: by a yuvj format or by this field beside a plain format.
  fullRange = fullRange || picture_->color_range == AVCOL_RANGE_JPEG;
  // The size comes from the JPEG itself and has not been checked by Convert.
  bool ok = CameraSideOk(picture_->width) && CameraSideOk(picture_->height);
  SwsContext* scaler = ok ? ScalerFor(picture_->width, picture_->height, format, fullRange,
                                      dstWidth, dstHeight)
                          : nullptr;
  if (scaler != nullptr) {
    uint8_t* const out[1] = {dst};
    const int outStrides[1] = {dstPitch};
    ok = sws_scale(scaler, picture_->data, picture_->linesize, 0, picture_->height, out,
                   outStrides) == dstHeight;
  } else {
    ok = false;
  }
  // Gives back the picture's buffers on both outcomes; the AVFrame itself serves the next JPEG.
  av_frame_unref(picture_);
  return ok || Drop("libswscale refuses the decoded picture");
}
