// Registers "QV_Image_MJPEG_Decoder" (no id) and makes a QVMJPEGDecoder as a
// QVImageDecoder* (cast to void*).
#pragma once

#include "media/QVImageCodecFactory.h"

class QVMJPEGDecoderFactory : public QVImageCodecFactory {
 public:
  QVMJPEGDecoderFactory();

 protected:
  void* NewCodec() override;
};
