// The X server's stacking of the top-level windows, read on a connection of its
// own: what a person sees in front (no window manager on the test's Xvfb: the
// server stacks by creation and raise order), the hint a window manager would
// honour to keep a dialog above its window, where the keyboard goes, and which
// windows were mapped and unmapped at once.
//
// Threading: any thread (MapRecord: the GUI thread). A caller that made the windows itself syncs its own
// connection first (SyncQtWithServer), so that what it asked for has been done.
#pragma once

#include <QMetaObject>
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

// The top-level windows mapped and unmapped on |display| (the root window's
// MapNotify and UnmapNotify), each with the turn of this process's GUI loop in
// which it was asked for: the record reads the X server whenever the loop is about
// to wait (after a round trip on Qt's connection, so that what Qt asked for in the
// turn has been done). A window mapped and unmapped in one turn was never painted,
// and a reparenting window manager, which maps a window when it comes to its
// request, may map it after the unmap and leave it so.
//
// Threading: the GUI thread only (made, read and destroyed there).
class MapRecord {
 public:
  struct Change {
    unsigned long window = 0;
    bool mapped = false;  // MapNotify; else UnmapNotify
    unsigned long turn = 0;
  };

  explicit MapRecord(const std::string& display);
  ~MapRecord();
  MapRecord(const MapRecord&) = delete;
  MapRecord& operator=(const MapRecord&) = delete;

  // Whether the record reads the X server (false off the xcb platform or without
  // the server).
  bool ok() const { return display_ != nullptr; }
  // Reads what the X server has done up to now.
  void Read();
  const std::vector<Change>& Changes() const { return changes_; }
  // The windows mapped and unmapped within one turn, in the order seen.
  std::vector<unsigned long> MappedAndUnmappedAtOnce() const;

 private:
  void EndTurn();

  void* display_ = nullptr;  // Display*: Xlib's names stay out of this header
  QMetaObject::Connection turns_;
  unsigned long turn_ = 0;
  std::vector<Change> changes_;
};

}  // namespace uitest
