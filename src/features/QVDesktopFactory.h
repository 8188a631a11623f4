// The static factory of the desktop feature: registers "QV_Feature_Desktop" under
// facility id 0 at static start and unregisters it at static end. Create answers a
// new QVDesktop (named "QV_Feature_Desktop", type 0) as a QVPlayerFeature* in the
// void*; any other name gives null. The push-desktop feature is not built yet, so
// "QV_Feature_PushDesktop" is not registered.
#pragma once

#include "core/FacilityFactory.h"

class QVDesktopFactory : public FacilityFactory {
 public:
  QVDesktopFactory();
  ~QVDesktopFactory() override;
  QVDesktopFactory(const QVDesktopFactory&) = delete;
  QVDesktopFactory& operator=(const QVDesktopFactory&) = delete;

  void* Create(const std::string& name) override;

 private:
  bool registered_ = false;
};
