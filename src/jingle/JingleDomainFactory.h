// The static factory of the Jingle domain: registers "LiveDomain_Jingle" at static
// start and unregisters it at static end; creates a QVJingleDomain with the default
// XMPP options for exactly that name, and nothing for any other.
#pragma once

#include <string>

#include "core/FacilityFactory.h"

class JingleDomainFactory : public FacilityFactory {
 public:
  JingleDomainFactory();
  ~JingleDomainFactory() override;
  JingleDomainFactory(const JingleDomainFactory&) = delete;
  JingleDomainFactory& operator=(const JingleDomainFactory&) = delete;

  // A QVLiveDomain* (as void*) for "LiveDomain_Jingle", owned by the caller; null
  // for any other name.
  void* Create(const std::string& name) override;
};
