// DisplayServices over a table of displays the test sets: ids, bounds, modes and
// current modes, the main display first. SetMode records the call and, for a mode
// of the display's, switches it (its bounds take the mode's size) and reports it
// to the callbacks on the calling thread, 0x1 then 0x8|0x1000 (SetReports(false):
// no report, as a display that never answers). Report() delivers any report.
//
// Threading: every call is safe from any thread; callbacks run on the reporting
// thread without the fake's lock held.
#pragma once

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/DisplayCallbackList.h"
#include "platform/DisplayServices.h"

namespace qvtest {

class FakeDisplayServices : public DisplayServices {
 public:
  struct Display {
    uint32_t id = 0;
    DisplayRect bounds;
    std::vector<DisplayMode> modes;
    // The mode id it runs at; 0: none known.
    uint32_t current = 0;
    double scale = 1.0;
  };

  void SetDisplays(std::vector<Display> displays);
  void SetReports(bool on);
  void SetAvailable(bool on);
  void Report(uint32_t id, uint32_t flags);
  // (display, mode) of every SetMode call.
  std::vector<std::pair<uint32_t, uint32_t>> SetModeCalls();
  size_t CallbackCount() { return callbacks_.size(); }

  bool IsAvailable() override;
  std::vector<uint32_t> OnlineDisplays(size_t max) override;
  uint32_t MainDisplay() override;
  bool Bounds(uint32_t id, DisplayRect* bounds) override;
  double ScaleFactor(uint32_t id) override;
  std::vector<DisplayMode> Modes(uint32_t id) override;
  bool CurrentMode(uint32_t id, DisplayMode* mode) override;
  bool SetMode(uint32_t id, uint32_t mode) override;
  uint64_t AddReconfigurationCallback(ReconfigurationCallback callback) override;
  void RemoveReconfigurationCallback(uint64_t token) override;

 private:
  Display* FindLocked(uint32_t id);

  std::mutex mutex_;
  std::vector<Display> displays_;                        // guarded by mutex_
  bool reports_ = true;                                  // guarded by mutex_
  bool available_ = true;                                // guarded by mutex_
  std::vector<std::pair<uint32_t, uint32_t>> set_calls_;  // guarded by mutex_
  DisplayCallbackList callbacks_;
};

}  // namespace qvtest
