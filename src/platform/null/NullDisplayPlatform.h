// The display platform where no display server answers (no DISPLAY, or Wayland
// without X): no displays, and grabbers and cursor sources that are not available.
#pragma once

#include "platform/DisplayPlatform.h"
#include "platform/null/NullDisplayServices.h"

class NullDisplayPlatform : public DisplayPlatform {
 public:
  DisplayServices* Displays() override { return &displays_; }
  std::unique_ptr<ScreenGrabber> NewScreenGrabber() override;
  std::unique_ptr<CursorSource> NewCursorSource() override;

 private:
  NullDisplayServices displays_;
};
