/*
 * Ties the X11 display classes to one display name. Open connects the display services first, so a
 * platform exists only if a server answered; grabbers and cursor sources then receive the same
 * name and connect for themselves.
 */
#include "platform/linux/X11DisplayPlatform.h"

#include "platform/linux/X11CursorSource.h"
#include "platform/linux/X11DisplayServices.h"
#include "platform/linux/X11ScreenGrabber.h"

std::shared_ptr<X11DisplayPlatform> X11DisplayPlatform::Open(const std::string& name) {
  std::unique_ptr<X11DisplayServices> displays = X11DisplayServices::Open(name);
  if (displays == nullptr) return nullptr;
  // The constructor is private, out of std::make_shared's reach, hence the plain new.
  return std::shared_ptr<X11DisplayPlatform>(new X11DisplayPlatform(name, std::move(displays)));
}

X11DisplayPlatform::X11DisplayPlatform(std::string name,
                                       std::unique_ptr<X11DisplayServices> displays)
    : name_(std::move(name)), displays_(std::move(displays)) {}

X11DisplayPlatform::~X11DisplayPlatform() = default;

DisplayServices* X11DisplayPlatform::Displays() { return displays_.get(); }

std::unique_ptr<ScreenGrabber> X11DisplayPlatform::NewScreenGrabber() {
  return std::make_unique<X11ScreenGrabber>(name_);
}

std::unique_ptr<CursorSource> X11DisplayPlatform::NewCursorSource() {
  return std::make_unique<X11CursorSource>(name_);
}
