/*
 * Turns one packed picture into a JPEG in a buffer of its own. Both public calls end in
 * EncodePicture, which opens the codec, converts the pixels to YUV 4:2:0, encodes them and copies
 * the packet out. Nothing is kept between calls, and the output arguments are written only when a
 * JPEG was made.
 */
#include "media/QVMJPEGEncoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <cstdlib>
#include <cstring>

#include "base/Logging.h"
#include "media/VSMJPEGCodec.h"

int QVMJPEGEncoder::Encode(const void* pixels, void** jpeg, int* jpegSize, int format, int width,
                           int height, int quality) {
  return EncodePicture(pixels, format, width, height, jpeg, jpegSize, width, height, quality,
                       false);
}

int QVMJPEGEncoder::EncodeScaled(const void* pixels, int /*length*/, int format, int srcWidth,
                                 int srcHeight, void** jpeg, int* jpegSize, int dstWidth,
                                 int dstHeight, int quality) {
  return EncodePicture(pixels, format, srcWidth, srcHeight, jpeg, jpegSize, dstWidth, dstHeight,
                       quality, true);
}

// On success *jpeg comes from malloc, so the caller owns it and must release it with free.
int QVMJPEGEncoder::EncodePicture(const void* pixels, int format, int srcWidth, int srcHeight,
                                  void** jpeg, int* jpegSize, int dstWidth, int dstHeight,
                                  int quality, bool globalHeader) {
  int result = kVSMJPEGOk;
  AVCodecContext* context =
      VSOpenMJPEGEncoder(dstWidth, dstHeight, quality, globalHeader, &result);
  // Nothing else is allocated yet, so this early return needs no cleanup; VSOpenMJPEGEncoder has
  // been given |result| for the code to return.
  if (context == nullptr) return result;
  AVFrame* picture = VSAllocJpegPicture(dstWidth, dstHeight);
  AVPacket* packet = av_packet_alloc();
  SwsContext* converter = nullptr;
  if (picture == nullptr || packet == nullptr) {
    LOG(LS_ERROR) << "Encode: out of memory for a " << dstWidth << "x" << dstHeight << " picture";
    result = kVSMJPEGCodecFailed;
  } else {
    // The converter takes sizes in range only, so |srcWidth| × 4 fits an int.
    converter = VSCreateJpegConverter(srcWidth, srcHeight, VSPixelFormatOfCode(format), false,
                                      dstWidth, dstHeight, AV_PIX_FMT_YUV420P, true);
    if (converter == nullptr) {
      result = kVSMJPEGNoConverter;
    } else if (jpeg == nullptr || jpegSize == nullptr ||
               !VSConvertPackedToJpegPicture(converter, pixels, srcWidth, srcWidth * 4, srcHeight,
                                             picture)) {
      // Four bytes a pixel without row padding are assumed: a source 1920 wide has rows of 7680
      // bytes.
      if (jpeg == nullptr || jpegSize == nullptr) {
        LOG(LS_ERROR) << "color space conversion failed!";
      }
      result = kVSMJPEGConversionFailed;
    } else {
      const int rc = VSEncodeJpegPicture(context, picture, packet, "decode failed!");
      // An rc above 0 leaves the result at kVSMJPEGOk and both outputs untouched, so a caller that
      // tests *jpeg must set it to null first.
      if (rc < 0) {
        result = kVSMJPEGCodecFailed;
      } else if (rc == 0) {
        // The packet is freed below, so its bytes must be copied to outlive this call.
        void* copy = std::malloc(static_cast<size_t>(packet->size));
        if (copy == nullptr) {
          LOG(LS_ERROR) << "Encode: out of memory for a JPEG of " << packet->size << " bytes";
          result = kVSMJPEGCodecFailed;
        } else {
          std::memcpy(copy, packet->data, static_cast<size_t>(packet->size));
          *jpeg = copy;
          *jpegSize = packet->size;
        }
      }
    }
  }
  // Every path after the codec opened ends here; these calls accept null, which covers a failed
  // allocation and a converter never made.
  sws_freeContext(converter);
  av_packet_free(&packet);
  av_frame_free(&picture);
  avcodec_free_context(&context);
  return result;
}
