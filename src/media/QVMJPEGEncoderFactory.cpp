/*
 * One static factory makes the encoders; NewCodec converts to QVImageEncoder* first because void*
 * keeps no type for later adjustment.
 */
#include "media/QVMJPEGEncoderFactory.h"

#include "media/QVMJPEGEncoder.h"

QVMJPEGEncoderFactory::QVMJPEGEncoderFactory() : QVImageCodecFactory(kQVMJPEGEncoderName) {}

void* QVMJPEGEncoderFactory::NewCodec() {
  return static_cast<void*>(static_cast<QVImageEncoder*>(new QVMJPEGEncoder()));
}

namespace {
QVMJPEGEncoderFactory g_mjpeg_image_encoder_factory;
}  // namespace
