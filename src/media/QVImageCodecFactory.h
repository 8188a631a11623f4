// Base of the still-image codec factories: a static object that registers one
// facility name (no id) at static start and unregisters it at static end; Create
// answers NewCodec for exactly that name, cast to void* from the codec's interface
// (QVImageEncoder* or QVImageDecoder*), which the caller casts back.
//
// Threading: Create is safe from any thread.
#pragma once

#include <string>

#include "core/FacilityFactory.h"

class QVImageCodecFactory : public FacilityFactory {
 public:
  explicit QVImageCodecFactory(std::string name);
  ~QVImageCodecFactory() override;
  QVImageCodecFactory(const QVImageCodecFactory&) = delete;
  QVImageCodecFactory& operator=(const QVImageCodecFactory&) = delete;

  void* Create(const std::string& name) final;

 protected:
  virtual void* NewCodec() = 0;

 private:
  const std::string name_;
  bool registered_ = false;
};
