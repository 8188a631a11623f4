/*
 * Ties the process clock to the facility registry through one static object, which registers
 * itself when constructed and has Create called on it by the registry.
 */
#include "core/AppleSystemTickFactory.h"

#include "core/AppleSystemTick.h"
#include "core/FacilityRegistry.h"

namespace {

AppleSystemTickFactory g_apple_system_tick_factory;

}  // namespace

AppleSystemTickFactory::AppleSystemTickFactory() {
  DefaultFacilityRegistry()->RegisterFactory(kFacilityId, kFacilityName, this);
}

AppleSystemTickFactory::~AppleSystemTickFactory() {
  DefaultFacilityRegistry()->UnregisterFactory(kFacilityId, kFacilityName);
}

void* AppleSystemTickFactory::Create(const std::string& name) {
  if (name != kFacilityName) return nullptr;
  QVSystemTick* tick = new AppleSystemTick();
  // Stores the start point NowMs counts from, so it comes before the clock is handed out.
  tick->Init();
  // Callers cast the void* back to QVSystemTick*, so convert through the base.
  return static_cast<void*>(tick);
}
