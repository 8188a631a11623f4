// The static factory of the platform desktop: registers "Desktop_Mac" under
// facility id 19 at static start and unregisters it at static end. Create answers
// a new DesktopMac over the process's own platform, as a Desktop* in the void*
// (cast it back to Desktop*); any other name gives null.
#pragma once

#include "core/FacilityFactory.h"

class MacDesktopFactory : public FacilityFactory {
 public:
  MacDesktopFactory();
  ~MacDesktopFactory() override;
  MacDesktopFactory(const MacDesktopFactory&) = delete;
  MacDesktopFactory& operator=(const MacDesktopFactory&) = delete;

  void* Create(const std::string& name) override;

 private:
  bool registered_ = false;
};
