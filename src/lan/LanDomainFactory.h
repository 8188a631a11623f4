// Makes the LAN domain by its facility name "LiveDomain_Lan". One static instance
// registers itself during static initialisation (after the process-wide LAN
// configuration) and unregisters at exit.
#pragma once

#include <string>

#include "core/FacilityFactory.h"

inline constexpr char kQVLanDomainName[] = "LiveDomain_Lan";

class LanDomainFactory : public FacilityFactory {
 public:
  LanDomainFactory();
  ~LanDomainFactory() override;

  // A new QVLanDomain with the product's options for "LiveDomain_Lan" (the caller
  // owns it); null for any other name.
  void* Create(const std::string& name) override;
};
