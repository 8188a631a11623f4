// Makes the process clock: registered by a static object under id 27 and the name
// "QV_SYSUtils_Tick_Apple" while the program runs.
#pragma once

#include <string>

#include "core/FacilityFactory.h"

class AppleSystemTickFactory : public FacilityFactory {
 public:
  static constexpr int kFacilityId = 27;
  static constexpr const char* kFacilityName = "QV_SYSUtils_Tick_Apple";

  // Registers with DefaultFacilityRegistry(); the destructor unregisters.
  AppleSystemTickFactory();
  ~AppleSystemTickFactory() override;

  // For kFacilityName: a new AppleSystemTick, Init already run, as a QVSystemTick*
  // converted to void*; owned by the caller. Null for any other name.
  void* Create(const std::string& name) override;
};
