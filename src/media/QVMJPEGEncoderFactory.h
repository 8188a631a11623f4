// Registers "QV_Image_MJPEG_Encoder" (no id) and makes a QVMJPEGEncoder as a
// QVImageEncoder* (cast to void*).
#pragma once

#include "media/QVImageCodecFactory.h"

class QVMJPEGEncoderFactory : public QVImageCodecFactory {
 public:
  QVMJPEGEncoderFactory();

 protected:
  void* NewCodec() override;
};
