// Entry to the display platform: the display services of one display server and
// the grabbers and cursor sources that read it.
//
// OpenDisplayPlatform picks the implementation: X11 when an X server answers at
// the given name (null: $DISPLAY), else the null one, which has no displays and
// answers "not available" (no DISPLAY, or Wayland without X).
//
// Threading: every call is safe from any thread; grabbers and cursor sources are
// then used as their headers say.
#pragma once

#include <memory>
#include <string>

#include "platform/CursorSource.h"
#include "platform/DisplayServices.h"
#include "platform/ScreenGrabber.h"

class DisplayPlatform {
 public:
  DisplayPlatform() = default;
  virtual ~DisplayPlatform() = default;
  DisplayPlatform(const DisplayPlatform&) = delete;
  DisplayPlatform& operator=(const DisplayPlatform&) = delete;

  // The platform's display services (owned by the platform).
  virtual DisplayServices* Displays() = 0;
  virtual std::unique_ptr<ScreenGrabber> NewScreenGrabber() = 0;
  virtual std::unique_ptr<CursorSource> NewCursorSource() = 0;
};

// A platform for the X display |name| (null: $DISPLAY); the null platform when
// there is none or no X server answers there (logged once per call).
std::shared_ptr<DisplayPlatform> OpenDisplayPlatform(const char* name);

// The process-wide platform, opened on $DISPLAY at first use. At process exit
// (after the exit handlers registered later, such as a restore of display modes)
// it is let go, so that its threads end before the display libraries unload;
// from then on this answers the null platform.
std::shared_ptr<DisplayPlatform> DefaultDisplayPlatform();
