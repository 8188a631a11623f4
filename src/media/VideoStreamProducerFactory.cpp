/*
 * A static factory object claims the producer's name in the default registry at static start and
 * gives it back at exit, provided that the claim succeeded.
 */
#include "media/VideoStreamProducerFactory.h"

#include "core/FacilityRegistry.h"
#include "media/VideoStreamProducer.h"

VideoStreamProducerFactory::VideoStreamProducerFactory() {
  registered_ = DefaultFacilityRegistry()->RegisterFactory(kVideoStreamProducerName, this);
}

VideoStreamProducerFactory::~VideoStreamProducerFactory() {
  if (registered_) DefaultFacilityRegistry()->UnregisterFactory(kVideoStreamProducerName);
}

void* VideoStreamProducerFactory::Create(const std::string& name) {
  if (name != kVideoStreamProducerName) return nullptr;
  // void* keeps no type, so the pointer is first converted to the QVVideoStreamer base that the
  // receiver casts back to; the two addresses may differ.
  return static_cast<void*>(static_cast<QVVideoStreamer*>(new VideoStreamProducer()));
}

namespace {
VideoStreamProducerFactory g_video_stream_producer_factory;
}  // namespace
