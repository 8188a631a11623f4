/*
 * Hands out a new null grabber or cursor source per call, owned by the caller and independent of
 * this platform object.
 */
#include "platform/null/NullDisplayPlatform.h"

#include "platform/null/NullCursorSource.h"
#include "platform/null/NullScreenGrabber.h"

std::unique_ptr<ScreenGrabber> NullDisplayPlatform::NewScreenGrabber() {
  return std::make_unique<NullScreenGrabber>();
}

std::unique_ptr<CursorSource> NullDisplayPlatform::NewCursorSource() {
  return std::make_unique<NullCursorSource>();
}
