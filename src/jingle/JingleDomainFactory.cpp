/*
 * Ties the Jingle domain to the default registry through one file-local object, whose constructor
 * adds the entry and whose destructor removes it.
 */
#include "jingle/JingleDomainFactory.h"

#include "core/FacilityRegistry.h"
#include "jingle/QVJingleDomain.h"

JingleDomainFactory::JingleDomainFactory() {
  DefaultFacilityRegistry()->RegisterFactory(kJingleDomainName, this);
}

JingleDomainFactory::~JingleDomainFactory() {
  DefaultFacilityRegistry()->UnregisterFactory(kJingleDomainName);
}

void* JingleDomainFactory::Create(const std::string& name) {
  if (name != kJingleDomainName) return nullptr;
  // Converted to the base pointer before it becomes void*, so that a cast back to QVLiveDomain*
  // yields the right address.
  return static_cast<QVLiveDomain*>(new QVJingleDomain());
}

namespace {
JingleDomainFactory g_JingleDomainFactory;
}  // namespace
