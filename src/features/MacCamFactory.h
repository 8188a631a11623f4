// The static factory of the platform camera: registers "Cam_Mac" under facility
// id 21 at static start and unregisters it at static end. Create answers a new
// CamMac over the process's own devices, as a Cam* in the void* (cast it back to
// Cam*); any other name gives null.
#pragma once

#include "core/FacilityFactory.h"

class MacCamFactory : public FacilityFactory {
 public:
  MacCamFactory();
  ~MacCamFactory() override;
  MacCamFactory(const MacCamFactory&) = delete;
  MacCamFactory& operator=(const MacCamFactory&) = delete;

  void* Create(const std::string& name) override;

 private:
  bool registered_ = false;
};
