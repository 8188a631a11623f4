#include "lan/LanDomainFactory.h"

#include "core/FacilityRegistry.h"
#include "lan/QVLanDomain.h"
#include "lan/QVLanDomainConfiguration.h"

namespace {

// The executables link every object of this library, so this registration runs
// although nothing refers to it by symbol.
LanDomainFactory g_LanDomainFactory;

}  // namespace

LanDomainFactory::LanDomainFactory() {
  // The configuration exists before the factory, and so outlives it.
  QVLanDomainConfiguration::GetInstance();
  DefaultFacilityRegistry()->RegisterFactory(kQVLanDomainName, this);
}

LanDomainFactory::~LanDomainFactory() {
  DefaultFacilityRegistry()->UnregisterFactory(kQVLanDomainName);
}

void* LanDomainFactory::Create(const std::string& name) {
  if (name != kQVLanDomainName) return nullptr;
  return static_cast<QVLiveDomain*>(new QVLanDomain());
}
