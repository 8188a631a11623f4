/*
 * Picks a display mode for a requested size, switches a display to it, and later puts the first
 * mode back. A search copies its result into chosen_, and the adjusting calls then pass that to
 * ChangeDisplayMode, which records the original mode in saved_ for RestoreDisplayModes. Public
 * operations call one another while holding mutex_, so the mutex has to be recursive. The lock is
 * also held while a change waits for its report, so other callers may block for that time.
 */
#include "features/DisplayResolution.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/Event.h"
#include "base/Logging.h"
#include "features/MacDesktopConfiguration.h"
#include "platform/DisplayPlatform.h"
#include "platform/DisplayServices.h"
#include "platform/null/NullDisplayServices.h"

namespace {

// One size shared by an inclusive run of indexes: {7, 10, 1920, 1080} answers for 7, 8, 9 and 10.
struct ResolutionPresetEntry {
  int32_t first;
  int32_t last;
  int32_t width;
  int32_t height;
};

// The receiver's resolution indexes.
constexpr ResolutionPresetEntry kResolutionPresets[] = {
    {1, 1, 720, 480},    {2, 2, 720, 576},    {3, 3, 720, 480},     {4, 4, 720, 576},
    {5, 6, 1280, 720},   {7, 10, 1920, 1080}, {11, 11, 800, 600},   {12, 12, 1024, 768},
    {13, 13, 1280, 800}, {14, 14, 1280, 1024}, {15, 15, 1344, 756},
};

}  // namespace

DisplayResolution::DisplayResolution(DisplayServices* services) : services_(services) {}

DisplayResolution* DisplayResolution::Instance() {
  // The static initialiser runs once even when threads race here, and the object is never deleted,
  // so the exit handler can still use it.
  static DisplayResolution* instance = [] {
    // Registered after the platform's own exit handler, so it runs before it.
    auto* made = new DisplayResolution(DefaultDisplayPlatform()->Displays());
    std::atexit(&DisplayResolution::RestoreAtExit);
    return made;
  }();
  return instance;
}

void DisplayResolution::RestoreAtExit() {
  // Allocated once and never freed, because the instance keeps pointing to it after this handler
  // returns. Restoring and swapping happen under one lock, so no other thread's change can slip in
  // between them.
  static NullDisplayServices* const none = new NullDisplayServices();
  DisplayResolution* instance = Instance();
  std::lock_guard<std::recursive_mutex> lock(instance->mutex_);
  instance->RestoreDisplayModes();
  // The platform goes away after this handler.
  instance->services_ = none;
}

bool DisplayResolution::PresetSize(int32_t index, int32_t* width, int32_t* height) {
  for (const ResolutionPresetEntry& e : kResolutionPresets) {
    if (index >= e.first && index <= e.last) {
      *width = e.width;
      *height = e.height;
      return true;
    }
  }
  return false;
}

// An index outside the table doesn't end the check: if the caller's preset was set earlier, the
// display is compared with that one. With 1280 × 720 kept from index 5, index 99 still compares
// against 1280 × 720.
bool DisplayResolution::SelectPreset(int32_t index, uint32_t display, DisplayPreset* preset) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  int32_t width = 0;
  int32_t height = 0;
  if (PresetSize(index, &width, &height)) *preset = {width, height, true};
  if (!preset->set) return false;
  const QVSRect pixels = GetDisplayPixelRect(display);
  return static_cast<int32_t>(pixels.width) == preset->width &&
         static_cast<int32_t>(pixels.height) == preset->height;
}

QVSRect DisplayResolution::GetDisplayPixelRect(uint32_t display) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  DisplayRect bounds;
  // The empty rectangle matters to both callers: it equals no preset, yet it counts as within the
  // upper bound, so CheckDisplayUpperBoundLocked leaves such a display alone.
  if (!services_->Bounds(display, &bounds)) return {};
  // The scale only serves the logged size in points; the returned rectangle is the bounds
  // unchanged.
  const double scale = services_->ScaleFactor(display);
  LOG(LS_INFO) << "Resolution - points:(" << bounds.width / scale << ", " << bounds.height / scale
               << "), pixels:(" << bounds.width << ", " << bounds.height << ")";
  return {static_cast<float>(bounds.x), static_cast<float>(bounds.y),
          static_cast<float>(bounds.width), static_cast<float>(bounds.height)};
}

// Takes no lock itself, so the caller must hold mutex_. The order given by the services is kept,
// which decides which of several equal modes a search finds first.
std::vector<DTMac_DisplayMode> DisplayResolution::LoggedModes(uint32_t display) {
  std::vector<DTMac_DisplayMode> modes;
  for (const DisplayMode& m : services_->Modes(display)) {
    modes.push_back(DTMac_DisplayMode::From(m));
    const DTMac_DisplayMode& w = modes.back();
    LOG(LS_INFO) << "display mode:" << modes.size() - 1 << ", width:" << w.Width
                 << ", height:" << w.Height << ", pixels:" << w.Pixels;
  }
  return modes;
}

bool DisplayResolution::MatchDisplayMode(uint32_t display, int32_t width, int32_t height) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  LOG(LS_INFO) << "MatchDisplayMode - width:" << width << ", height:" << height;
  for (const DTMac_DisplayMode& mode : LoggedModes(display)) {
    if (mode.Width == width && mode.Height == height && mode.Is32Bit()) {
      // A copy, so it outlives the list. A search that finds nothing leaves the earlier choice in
      // place, so chosen_ says nothing about the last search unless that returned true.
      chosen_ = mode;
      return true;
    }
  }
  return false;
}

bool DisplayResolution::FindDisplayModeWithin(uint32_t display, int32_t maxWidth,
                                              int32_t maxHeight) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::vector<DTMac_DisplayMode> modes = LoggedModes(display);
  // Stable, so modes of equal width stay in the order the services listed them.
  std::stable_sort(modes.begin(), modes.end(),
                   [](const auto& a, const auto& b) { return a.Width > b.Width; });
  // Since widths only fall from here on, the second search need test only height and depth. For a
  // limit of 1280 × 720 and 32-bit modes 1920 × 1080, 1280 × 800, 1280 × 720 and 1024 × 768, this
  // stops at 1280 × 800 and the next search moves on to 1280 × 720.
  auto first = std::find_if(modes.begin(), modes.end(), [&](const DTMac_DisplayMode& m) {
    return m.Width <= maxWidth && m.Is32Bit();
  });
  auto found = std::find_if(first, modes.end(), [&](const DTMac_DisplayMode& m) {
    return m.Height <= maxHeight && m.Is32Bit();
  });
  if (found == modes.end()) return false;
  chosen_ = *found;
  return true;
}

bool DisplayResolution::ChangeDisplayMode(uint32_t display, const DTMac_DisplayMode& mode) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  DisplayMode current;
  const bool known = services_->CurrentMode(display, &current);
  // Nothing is recorded or waited for when the size already matches. If the current mode can't be
  // read, the switch is still tried, but there is then no original to restore.
  if (known && current.width == mode.Width && current.height == mode.Height) return true;
  talk_base::Event changed(true, false);
  // Registered before SetMode so that a report arriving during the switch is not missed. The
  // callback refers to the local event, so it must be removed before this function returns.
  const uint64_t token =
      services_->AddReconfigurationCallback([display, &changed](uint32_t id, uint32_t flags) {
        LOG(LS_INFO) << "DesktopMac::OnResolutionChange";
        if ((flags & (kDisplaySetModeFlag | kDisplayDesktopShapeChangedFlag)) == 0) return;
        char line[64];
        std::snprintf(line, sizeof(line), "OnResolutionChange %08X %08X", id, flags);
        LOG(LS_INFO) << line;
        // Reports for other displays are logged but don't end the wait.
        if (id == display) changed.Set();
      });
  if (token == 0) LOG(LS_ERROR) << "Register DisplayReconfigured Error";
  LOG(LS_INFO) << "Change resolution, width:" << mode.Width << ", height:" << mode.Height;
  const bool recorded = std::any_of(saved_.begin(), saved_.end(),
                                    [display](const Saved& s) { return s.display == display; });
  // Only the first change is recorded: going from 2560 × 1440 to 1920 × 1080 and then to 1280 ×
  // 720 still restores 2560 × 1440.
  if (known && !recorded) saved_.push_back({display, current});
  const bool ok = services_->SetMode(display, mode.Mode);
  // A timeout does not alter the result, which is SetMode's answer alone. Without a registered
  // callback nothing could set the event, so the wait is skipped.
  if (ok && token != 0 && !changed.Wait(change_wait_ms_)) {
    LOG(LS_WARNING) << "ChangeDisplayMode: display " << display << " reported no change within "
                    << change_wait_ms_ << " ms; going on";
  }
  // A refused switch changed nothing, so the entry this call added is taken out again; an entry
  // from an earlier change stays.
  if (!ok && known && !recorded) saved_.pop_back();
  if (token != 0) services_->RemoveReconfigurationCallback(token);
  return ok;
}

bool DisplayResolution::AdjustToPreset(uint32_t display, DisplayPreset* preset) {
  return AdjustToPreset(display, MacDesktopConfiguration::Instance()->ResolutionIndex(), preset);
}

bool DisplayResolution::AdjustToPreset(uint32_t display, int32_t index, DisplayPreset* preset) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // SelectPreset also answers false when no preset is set, so preset->set is tested before the
  // answer is used; unchanged_ keeps its old value in that case.
  const bool same = SelectPreset(index, display, preset);
  if (!preset->set) {
    LOG(LS_WARNING) << "RTD1185 resolution index = " << index
                    << " - no such preset and none chosen before; resolution left alone";
    return true;
  }
  unchanged_ = same;
  if (same) {
    LOG(LS_INFO) << "RTD1185 resolution index = " << index << " - Same resolution";
    return true;
  }
  LOG(LS_INFO) << "RTD1185 resolution index = " << index
               << " - Resolution is not the same, change PC resolution";
  // The preset is a limit rather than an exact demand, so a smaller mode may be taken. The result
  // is true even if no mode fits or the switch is refused.
  if (FindDisplayModeWithin(display, preset->width, preset->height)) {
    ChangeDisplayMode(display, *chosen_);
  }
  return true;
}

bool DisplayResolution::CheckUpperBoundRes() {
  const bool scale_down = MacDesktopConfiguration::Instance()->ScaleDownHiDPI();
  LOG(LS_INFO) << "CheckUpperBoundRes - auto scale down:" << (scale_down ? "enable" : "disable");
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return CheckDisplayUpperBoundLocked(services_->MainDisplay(), scale_down);
}

bool DisplayResolution::CheckDisplayUpperBound(uint32_t display) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return CheckDisplayUpperBoundLocked(display,
                                      MacDesktopConfiguration::Instance()->ScaleDownHiDPI());
}

// The caller holds mutex_. Both searches leave their result in chosen_, and the lock keeps it from
// changing until the switch is done.
bool DisplayResolution::CheckDisplayUpperBoundLocked(uint32_t display, bool scaleDown) {
  const QVSRect pixels = GetDisplayPixelRect(display);
  if (pixels.width <= kUpperBoundWidth && pixels.height <= kUpperBoundHeight) return true;
  DisplayMode current;
  bool found = false;
  if (services_->CurrentMode(display, &current)) {
    // The mode's size in points: one pixel per point is what the check looks for first.
    const double scale = services_->ScaleFactor(display);
    // A 2880 × 1800 mode at scale 2 gives 1440 × 900, which is within the limit and is searched
    // for exactly. A 5120 × 2880 mode gives 2560 × 1440, which is too large, so that search is
    // skipped.
    const auto point_w = static_cast<int32_t>(current.width / scale);
    const auto point_h = static_cast<int32_t>(current.height / scale);
    if (point_w <= kUpperBoundWidth && point_h <= kUpperBoundHeight) {
      found = MatchDisplayMode(display, point_w, point_h);
    }
  }
  // With scaleDown on there is no fallback: if the exact search fails, the display keeps its mode.
  if (!found && !scaleDown) {
    found = FindDisplayModeWithin(display, kUpperBoundWidth, kUpperBoundHeight);
  }
  if (found) {
    LOG(LS_INFO) << "CheckUpperBoundRes - find upper bound";
    ChangeDisplayMode(display, *chosen_);
    unchanged_ = false;
  }
  return true;
}

bool DisplayResolution::RestoreDisplayModes() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (saved_.empty()) return false;
  for (const Saved& s : saved_) {
    LOG(LS_INFO) << "Restore back to original display resolution " << s.mode.width << "x"
                 << s.mode.height << " on display " << s.display;
    // Calls SetMode directly, since ChangeDisplayMode would record and wait again. The results are
    // not looked at, and the records are cleared either way.
    services_->SetMode(s.display, s.mode.mode);
  }
  saved_.clear();
  return true;
}

void DisplayResolution::SetChangeWaitMs(int ms) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  change_wait_ms_ = ms;
}

bool DisplayResolution::ResolutionUnchanged() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return unchanged_;
}

// Empty until a search first succeeds; it stays set after a refused switch or a restore.
std::optional<DTMac_DisplayMode> DisplayResolution::ChosenMode() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return chosen_;
}

std::vector<uint32_t> DisplayResolution::RecordedDisplays() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::vector<uint32_t> displays;
  for (const Saved& s : saved_) displays.push_back(s.display);
  return displays;
}
