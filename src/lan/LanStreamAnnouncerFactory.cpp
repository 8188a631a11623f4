#include "lan/LanStreamAnnouncerFactory.h"

#include "core/FacilityRegistry.h"
#include "domain/QVStreamAnnouncer.h"
#include "lan/QVLanBCAnnouncer2.h"

namespace {

// Executables link every object of this library, so this registration runs
// although nothing refers to it by symbol.
LanStreamAnnouncerFactory g_LanStreamAnnouncerFactory;

}  // namespace

LanStreamAnnouncerFactory::LanStreamAnnouncerFactory() {
  DefaultFacilityRegistry()->RegisterFactory(QVStreamAnnouncer::kFacilityName, this);
}

LanStreamAnnouncerFactory::~LanStreamAnnouncerFactory() {
  DefaultFacilityRegistry()->UnregisterFactory(QVStreamAnnouncer::kFacilityName);
}

void* LanStreamAnnouncerFactory::Create(const std::string& name) {
  if (name != QVStreamAnnouncer::kFacilityName) return nullptr;
  return static_cast<QVStreamAnnouncer*>(new QVLanBCAnnouncer2());
}
