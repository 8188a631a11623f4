// CursorSource of an X server through XFixes. Xlib hands the cursor image as
// unsigned longs: on 64-bit systems the low 32 bits of each word are the
// premultiplied ARGB pixel and the high half is sign-extension, so each word is
// cut to 32 bits; the image is converted once per cursor serial.
//
// Threading: see CursorSource; the connection opens at the first call, on that
// call's thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/CursorSource.h"

class X11Connection;

class X11CursorSource : public CursorSource {
 public:
  // For the display |name| (empty: $DISPLAY).
  explicit X11CursorSource(std::string name);
  ~X11CursorSource() override;

  Outcome Current(Cursor* cursor) override;

 private:
  bool ConnectLocked();

  const std::string name_;
  std::mutex mutex_;
  bool tried_ = false;                         // guarded by mutex_
  std::unique_ptr<X11Connection> connection_;  // guarded by mutex_
  bool failure_logged_ = false;                // guarded by mutex_
};
