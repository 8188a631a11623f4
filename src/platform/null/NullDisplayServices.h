// DisplayServices where no display server answers: no displays, every query
// empty, no mode switch, no reports.
#pragma once

#include "platform/DisplayServices.h"

class NullDisplayServices : public DisplayServices {
 public:
  bool IsAvailable() override { return false; }
  std::vector<uint32_t> OnlineDisplays(size_t max) override { return {}; }
  uint32_t MainDisplay() override { return 0; }
  bool Bounds(uint32_t id, DisplayRect* bounds) override { return false; }
  double ScaleFactor(uint32_t id) override { return 1.0; }
  std::vector<DisplayMode> Modes(uint32_t id) override { return {}; }
  bool CurrentMode(uint32_t id, DisplayMode* mode) override { return false; }
  bool SetMode(uint32_t id, uint32_t mode) override;
  uint64_t AddReconfigurationCallback(ReconfigurationCallback callback) override { return 0; }
  void RemoveReconfigurationCallback(uint64_t token) override {}
};
