// Registers "VideoStreamer_Producer" (no facility id) and makes a new
// VideoStreamProducer for exactly that name; null for any other.
#pragma once

#include <string>

#include "core/FacilityFactory.h"

class VideoStreamProducerFactory : public FacilityFactory {
 public:
  VideoStreamProducerFactory();
  ~VideoStreamProducerFactory() override;
  VideoStreamProducerFactory(const VideoStreamProducerFactory&) = delete;
  VideoStreamProducerFactory& operator=(const VideoStreamProducerFactory&) = delete;

  // The new producer as a QVVideoStreamer* (cast back from void*).
  void* Create(const std::string& name) override;

 private:
  bool registered_ = false;
};
