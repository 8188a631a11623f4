// The display platform of an X server: X11DisplayServices, and a new
// X11ScreenGrabber or X11CursorSource (each with its own connection) per request.
//
// Threading: as DisplayPlatform.
#pragma once

#include <memory>
#include <string>

#include "platform/DisplayPlatform.h"

class X11DisplayServices;

class X11DisplayPlatform : public DisplayPlatform {
 public:
  // Null when no X server answers at |name| (empty: $DISPLAY).
  static std::shared_ptr<X11DisplayPlatform> Open(const std::string& name);
  ~X11DisplayPlatform() override;

  DisplayServices* Displays() override;
  std::unique_ptr<ScreenGrabber> NewScreenGrabber() override;
  std::unique_ptr<CursorSource> NewCursorSource() override;

 private:
  X11DisplayPlatform(std::string name, std::unique_ptr<X11DisplayServices> displays);

  const std::string name_;
  const std::unique_ptr<X11DisplayServices> displays_;
};
