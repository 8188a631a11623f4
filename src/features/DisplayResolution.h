// Display resolution adjustment: the receiver's preset table, the search for
// display modes, the mode change with its wait for the reconfiguration, and the
// state that puts changed displays back.
//
// Every change first records {display, original mode} unless that display already
// has one recorded, so a second adjustment never takes an already-changed mode for
// the original; RestoreDisplayModes puts every recorded display back (without
// waiting) and forgets it. The desktop restores at its stop when it adjusted (and a
// desktop with a display platform of its own at its destruction); the process-wide
// instance restores at process exit.
//
// A mode change runs on the caller's thread through DisplayServices::SetMode and
// waits for the display's reconfiguration report (0x8 or 0x1000) up to a bound
// (kDefaultChangeWaitMs, settable); at the bound it logs and goes on.
//
// Threading: every call is safe from any thread; one recursive lock serialises the
// operations and guards the state. The reconfiguration callback only sets an event.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "features/DTMac_DisplayMode.h"
#include "media/QVSRect.h"

class DisplayServices;

// A receiver preset the caller owns (the desktop keeps one): none until a valid
// index sets it.
struct DisplayPreset {
  int32_t width = 0;
  int32_t height = 0;
  bool set = false;
};

class DisplayResolution {
 public:
  static constexpr int kDefaultChangeWaitMs = 5000;
  static constexpr int32_t kUpperBoundWidth = 1920;
  static constexpr int32_t kUpperBoundHeight = 1080;

  // Over |services|, which outlives the object.
  explicit DisplayResolution(DisplayServices* services);
  DisplayResolution(const DisplayResolution&) = delete;
  DisplayResolution& operator=(const DisplayResolution&) = delete;

  // The process-wide instance over the process-wide display platform; it restores
  // the recorded displays at process exit and from then on reaches no display.
  static DisplayResolution* Instance();

  // The preset size of a resolution index (1-15); false for any other index.
  static bool PresetSize(int32_t index, int32_t* width, int32_t* height);

  // Sets |preset| from the table (an index outside 1-15 leaves it as it was) and
  // answers whether |display|'s pixel size equals it; false without a preset.
  bool SelectPreset(int32_t index, uint32_t display, DisplayPreset* preset);
  // The display's rectangle in pixels; empty when it is not online.
  QVSRect GetDisplayPixelRect(uint32_t display);
  // Chooses the first 32-bit mode of exactly |width| × |height|.
  bool MatchDisplayMode(uint32_t display, int32_t width, int32_t height);
  // Chooses, among the modes sorted by width (widest first), the first 32-bit one
  // at most |maxWidth| wide and, from there on, the first at most |maxHeight| high.
  bool FindDisplayModeWithin(uint32_t display, int32_t maxWidth, int32_t maxHeight);
  // Switches |display| to |mode| unless it already has that pixel size, recording
  // the original first; false when the switch was refused.
  bool ChangeDisplayMode(uint32_t display, const DTMac_DisplayMode& mode);
  // Adjusts |display| to the preset of the configured index
  // ("QV_Desktop_RTD1185_Res"), or of |index|. No preset (an index outside 1-15 and
  // none chosen earlier): nothing changes, logged.
  bool AdjustToPreset(uint32_t display, DisplayPreset* preset);
  bool AdjustToPreset(uint32_t display, int32_t index, DisplayPreset* preset);
  // Keeps the main display (or |display|) within 1920 × 1080 pixels.
  bool CheckUpperBoundRes();
  bool CheckDisplayUpperBound(uint32_t display);
  // Puts every recorded display back to its original mode and forgets it; false
  // when nothing was recorded.
  bool RestoreDisplayModes();

  void SetChangeWaitMs(int ms);
  // True when the last preset check found the display at the preset.
  bool ResolutionUnchanged();
  std::optional<DTMac_DisplayMode> ChosenMode();
  // The displays recorded for restoring, in the order of their first change.
  std::vector<uint32_t> RecordedDisplays();

 private:
  struct Saved {
    uint32_t display = 0;
    DisplayMode mode;
  };

  static void RestoreAtExit();
  bool CheckDisplayUpperBoundLocked(uint32_t display, bool scaleDown);
  std::vector<DTMac_DisplayMode> LoggedModes(uint32_t display);

  std::recursive_mutex mutex_;
  DisplayServices* services_;                     // guarded by mutex_
  int change_wait_ms_ = kDefaultChangeWaitMs;     // guarded by mutex_
  bool unchanged_ = false;                        // guarded by mutex_
  std::optional<DTMac_DisplayMode> chosen_;       // guarded by mutex_
  std::vector<Saved> saved_;                      // guarded by mutex_
};
