/*
 * One file-level object ties the camera factory's registration to the program's static lifetime.
 */
#include "features/MacCamFactory.h"

#include "core/FacilityRegistry.h"
#include "features/CamMac.h"

MacCamFactory::MacCamFactory() {
  registered_ = DefaultFacilityRegistry()->RegisterFactory(kCamFacilityId, kCamMacName, this);
}

MacCamFactory::~MacCamFactory() {
  if (registered_) DefaultFacilityRegistry()->UnregisterFactory(kCamFacilityId, kCamMacName);
}

void* MacCamFactory::Create(const std::string& name) {
  if (name != kCamMacName) return nullptr;
  // Converted to Cam* before it becomes void*, which cannot adjust a base-class address later.
  return static_cast<Cam*>(new CamMac());
}

namespace {
MacCamFactory g_mac_cam_factory;
}  // namespace
