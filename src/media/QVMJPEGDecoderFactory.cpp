/*
 * Builds one factory at static start; NewCodec casts to QVImageDecoder* before void*, since a
 * receiver must cast back to that type.
 */
#include "media/QVMJPEGDecoderFactory.h"

#include "media/QVMJPEGDecoder.h"

QVMJPEGDecoderFactory::QVMJPEGDecoderFactory() : QVImageCodecFactory(kQVMJPEGDecoderName) {}

void* QVMJPEGDecoderFactory::NewCodec() {
  return static_cast<void*>(static_cast<QVImageDecoder*>(new QVMJPEGDecoder()));
}

namespace {
QVMJPEGDecoderFactory g_mjpeg_image_decoder_factory;
}  // namespace
