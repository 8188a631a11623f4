/*
 * Offers the platform desktop through the facility registry by way of one static object, whose
 * destructor withdraws the name only when the registration had succeeded.
 */
#include "features/MacDesktopFactory.h"

#include "core/FacilityRegistry.h"
#include "features/DesktopMac.h"

MacDesktopFactory::MacDesktopFactory() {
  registered_ =
      DefaultFacilityRegistry()->RegisterFactory(kDesktopFacilityId, kDesktopMacName, this);
}

MacDesktopFactory::~MacDesktopFactory() {
  if (registered_) {
    DefaultFacilityRegistry()->UnregisterFactory(kDesktopFacilityId, kDesktopMacName);
  }
}

void* MacDesktopFactory::Create(const std::string& name) {
  if (name != kDesktopMacName) return nullptr;
  return static_cast<Desktop*>(new DesktopMac());
}

namespace {
MacDesktopFactory g_mac_desktop_factory;
}  // namespace
