/*
 * Ties a facility name to the object's lifetime; registered_ records the registration result, so
 * the destructor skips a name it failed to register.
 */
#include "media/QVImageCodecFactory.h"

#include <utility>

#include "core/FacilityRegistry.h"

QVImageCodecFactory::QVImageCodecFactory(std::string name) : name_(std::move(name)) {
  registered_ = DefaultFacilityRegistry()->RegisterFactory(name_, this);
}

QVImageCodecFactory::~QVImageCodecFactory() {
  if (registered_) DefaultFacilityRegistry()->UnregisterFactory(name_);
}

void* QVImageCodecFactory::Create(const std::string& name) {
  return name == name_ ? NewCodec() : nullptr;
}
