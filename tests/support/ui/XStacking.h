// The X server's stacking of the top-level windows, read on a connection of its
// own: what a person sees in front (no window manager on the test's Xvfb: the
// server stacks by creation and raise order), the hint a window manager would
// honour to keep a dialog above its window, and where the keyboard goes.
//
// Threading: any thread. A caller that made the windows itself syncs its own
// connection first (SyncQtWithServer), so that what it asked for has been done.
#pragma once

#include <QRect>

#include <string>
#include <vector>

namespace uitest {

struct XTopLevel {
  unsigned long id = 0;            // Window
  QRect frame;                     // on the root
  unsigned long transientFor = 0;  // its WM_TRANSIENT_FOR; 0 for none
  bool modal = false;              // its _NET_WM_STATE holds _NET_WM_STATE_MODAL
};

// The root window's viewable input-output children on |display|, bottom to top;
// empty when the server cannot be reached.
std::vector<XTopLevel> MappedTopLevels(const std::string& display);

// The window that holds the X input focus on |display| (the keyboard's): 0 for
// none, 1 for PointerRoot; 0 also when the server cannot be reached.
unsigned long KeyboardFocus(const std::string& display);

// The position of |id| in |stack| (0 the bottom); -1 when it is not there.
int StackIndex(const std::vector<XTopLevel>& stack, unsigned long id);

// Waits until the X server has done every request this process's Qt sent it (a
// round trip on Qt's own connection); nothing off the xcb platform.
void SyncQtWithServer();

}  // namespace uitest
