// The MJPEG still-picture decoder ("QV_Image_MJPEG_Decoder"): libavcodec's MJPEG
// decoder, then a bicubic libswscale conversion from the decoded picture (its own
// size and format) to the caller's size and format. Each call opens and releases
// its own codec context and converter. Registered; no component asks for it yet.
#pragma once

#include "media/QVImageDecoder.h"

inline constexpr char kQVMJPEGDecoderName[] = "QV_Image_MJPEG_Decoder";

class QVMJPEGDecoder : public QVImageDecoder {
 public:
  bool Init() override { return true; }
  int Decode(const void* jpeg, void* pixels, int length, int format, int width, int height,
             int quality) override;
};
