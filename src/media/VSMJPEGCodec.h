// libavcodec's MJPEG codec and libswscale as the MJPEG encoder stage and the still
// image codec use them: the encoder context, full-range YUV 4:2:0 pictures, the
// converters between them and packed 32-bit pictures, and one picture in, one JPEG
// out.
//
// Full range: the pictures are YUV420P marked with the JPEG range (libavcodec's
// deprecated "J" formats mean the same; decoded "J" pictures are read as their
// plain twin at full range), so the converters never take a deprecated format.
//
// Every failure is logged here with the system's line; callers pass the code on.
#pragma once

extern "C" {
#include <libavutil/pixfmt.h>
}

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

// Results of the MJPEG codecs.
enum VSMJPEGResult : int {
  kVSMJPEGOk = 0,
  kVSMJPEGNoCodec = -1,
  kVSMJPEGNoContext = -2,
  kVSMJPEGCodecFailed = -3,
  kVSMJPEGNoConverter = -4,
  kVSMJPEGConversionFailed = -5,
};

// The largest picture side the codecs take (libavcodec's JPEG limit is 65535; a
// picture of this side already takes a gigabyte as 32-bit pixels).
inline constexpr int kVSMJPEGMaxSide = 16384;

inline constexpr bool VSMJPEGSizeInRange(int width, int height) {
  return width > 0 && height > 0 && width <= kVSMJPEGMaxSide && height <= kVSMJPEGMaxSide;
}

// Opens libavcodec's MJPEG encoder for |width| × |height| full-range YUV 4:2:0 at
// |quality| (qmin = qmax), time base 1/25, no B-frames, with the global-header flag
// when asked. Null with *result -1 (no encoder: "Can not find decoder, mjpeg!!!") or
// -2 (not opened, sizes out of range included: "Create codec context failed!!!").
AVCodecContext* VSOpenMJPEGEncoder(int width, int height, int quality, bool globalHeader,
                                   int* result);

// A frame of |width| × |height| full-range YUV420P with its own buffer (pts 0);
// null when it cannot be allocated.
AVFrame* VSAllocJpegPicture(int width, int height);

// A bicubic converter; a "J" format or |fullRange| marks a YUV side as full range.
// Null, logged ("can not create colorspace converter!"), when libswscale refuses
// (a format of AV_PIX_FMT_NONE included).
SwsContext* VSCreateJpegConverter(int srcWidth, int srcHeight, AVPixelFormat srcFormat,
                                  bool srcFullRange, int dstWidth, int dstHeight,
                                  AVPixelFormat dstFormat, bool dstFullRange);

// Converts a packed 32-bit picture of |format|, |width| pixels a row (the
// converter's source width), rows |pitch| bytes apart, into |picture| through
// |converter|, reading no byte past the last row's pixels; false, logged ("color
// space conversion failed!"), when it fails.
bool VSConvertPackedToJpegPicture(SwsContext* converter, const void* pixels, int width,
                                  int pitch, int height, AVFrame* picture);

// Encodes |picture| and takes the JPEG into |packet| (emptied first). 0 with a
// packet, 1 when the codec gave none, negative (libavcodec's error, logged with
// |failureLine|) on failure.
int VSEncodeJpegPicture(AVCodecContext* context, const AVFrame* picture, AVPacket* packet,
                        const char* failureLine);

// The system's pixel format codes (1 ARGB, 2 RGBA, 3 ABGR, 4 BGRA: byte order in
// memory) as libavutil's; AV_PIX_FMT_NONE for any other code.
AVPixelFormat VSPixelFormatOfCode(int code);
