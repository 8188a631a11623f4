// The MJPEG still-picture encoder ("QV_Image_MJPEG_Encoder"): libavcodec's MJPEG
// encoder at qmin = qmax = the call's quality, full-range YUV 4:2:0 by a bicubic
// libswscale conversion. Each call opens and releases its own codec context and
// converter. The conference's desktop preview makes one per snapshot.
#pragma once

#include "media/QVImageEncoder.h"

inline constexpr char kQVMJPEGEncoderName[] = "QV_Image_MJPEG_Encoder";

class QVMJPEGEncoder : public QVImageEncoder {
 public:
  bool Init() override { return true; }
  int Encode(const void* pixels, void** jpeg, int* jpegSize, int format, int width, int height,
             int quality) override;
  int EncodeScaled(const void* pixels, int length, int format, int srcWidth, int srcHeight,
                   void** jpeg, int* jpegSize, int dstWidth, int dstHeight,
                   int quality) override;

 private:
  int EncodePicture(const void* pixels, int format, int srcWidth, int srcHeight, void** jpeg,
                    int* jpegSize, int dstWidth, int dstHeight, int quality, bool globalHeader);
};
