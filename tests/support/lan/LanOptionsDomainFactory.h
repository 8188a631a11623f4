// A facility factory that makes QVLanDomain under a name of the test's own with
// options of the test's own, so a player under test logs in to a real LAN domain
// built the way the test needs (LanTestOptions with other bounds, say). It
// registers itself when made and unregisters when destroyed; make it as a static
// object (or before the player logs in) and let it outlive the domains' log-ins.
//
// Threading: Create runs on whichever thread asks the registry; |options| is called
// there for each domain.
#pragma once

#include <functional>
#include <string>

#include "core/FacilityFactory.h"
#include "lan/QVLanDomainOptions.h"

namespace lantest {

class LanOptionsDomainFactory : public FacilityFactory {
 public:
  LanOptionsDomainFactory(std::string name, std::function<QVLanDomainOptions()> options);
  ~LanOptionsDomainFactory() override;
  LanOptionsDomainFactory(const LanOptionsDomainFactory&) = delete;
  LanOptionsDomainFactory& operator=(const LanOptionsDomainFactory&) = delete;

  // A new QVLanDomain (as QVLiveDomain*, owned by the caller) for the factory's
  // name; null for any other.
  void* Create(const std::string& name) override;

 private:
  const std::string m_Name;
  const std::function<QVLanDomainOptions()> m_Options;
};

}  // namespace lantest
