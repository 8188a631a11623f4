/*
 * Ties a factory's registration to its lifetime and builds a LAN domain, with freshly fetched
 * options, when asked for its name.
 */
#include "support/lan/LanOptionsDomainFactory.h"

#include <utility>

#include "core/FacilityRegistry.h"
#include "lan/QVLanDomain.h"

namespace lantest {

LanOptionsDomainFactory::LanOptionsDomainFactory(std::string name,
                                                 std::function<QVLanDomainOptions()> options)
    : m_Name(std::move(name)), m_Options(std::move(options)) {
  DefaultFacilityRegistry()->RegisterFactory(m_Name, this);
}

LanOptionsDomainFactory::~LanOptionsDomainFactory() {
  DefaultFacilityRegistry()->UnregisterFactory(m_Name);
}

void* LanOptionsDomainFactory::Create(const std::string& name) {
  if (name != m_Name) return nullptr;
  // The void* carries a QVLiveDomain pointer, so callers must cast back to exactly that type; the
  // base's address may differ from the QVLanDomain's.
  return static_cast<QVLiveDomain*>(new QVLanDomain(m_Options()));
}

}  // namespace lantest
