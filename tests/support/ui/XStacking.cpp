/*
 * Asks the X server itself about windows: their stacking, modality, keyboard focus, and when they
 * were mapped or unmapped. The queries open a connection of their own and close it before
 * returning, so they see only what the server has already processed; SyncQtWithServer pushes Qt's
 * pending requests there first. MapRecord instead keeps its connection open for its lifetime and
 * stamps the changes it reads with the current turn of the event loop.
 */
#include "support/ui/XStacking.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QObject>
#include <QtGui/qguiapplication_platform.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace uitest {

namespace {

// Whether |window|'s _NET_WM_STATE lists the atom named |state|.
bool HasState(Display* x, Window window, const char* state) {
  // Looked up without creating them: an atom the server does not know cannot be in any window's
  // list.
  const Atom property = XInternAtom(x, "_NET_WM_STATE", True);
  const Atom wanted = XInternAtom(x, state, True);
  if (property == None || wanted == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(x, window, property, 0, 64, False, XA_ATOM, &type, &format, &count, &after, &data) !=
      Success) {
    return false;
  }
  bool found = false;
  // Xlib hands format 32 data back as an array of longs, even where a long has 64 bits, so it can
  // be read as Atom values.
  if (data != nullptr && type == XA_ATOM && format == 32) {
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count && !found; ++i) found = atoms[i] == wanted;
  }
  if (data != nullptr) XFree(data);
  return found;
}

}  // namespace

std::vector<XTopLevel> MappedTopLevels(const std::string& display) {
  std::vector<XTopLevel> stack;
  Display* x = XOpenDisplay(display.c_str());
  if (x == nullptr) return stack;
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  // XQueryTree answers the children in stacking order, bottom first.
  if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count) != 0) {
    for (unsigned int i = 0; i < count; ++i) {
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(x, children[i], &attributes) == 0) continue;
      // Windows that are unmapped, or that only take input and show nothing, are left out, so an
      // index in the result counts visible windows only.
      if (attributes.map_state != IsViewable || attributes.c_class != InputOutput) continue;
      XTopLevel window;
      window.id = children[i];
      window.frame = QRect(attributes.x, attributes.y, attributes.width, attributes.height);
      Window transientFor = 0;
      if (XGetTransientForHint(x, children[i], &transientFor) != 0) window.transientFor = transientFor;
      window.modal = HasState(x, children[i], "_NET_WM_STATE_MODAL");
      stack.push_back(window);
    }
  }
  if (children != nullptr) XFree(children);
  XCloseDisplay(x);
  return stack;
}

unsigned long KeyboardFocus(const std::string& display) {
  Display* x = XOpenDisplay(display.c_str());
  if (x == nullptr) return 0;
  Window focus = 0;
  int revert = 0;
  // The answer can also be None (0) or PointerRoot (1), which are not windows.
  XGetInputFocus(x, &focus, &revert);
  XCloseDisplay(x);
  return focus;
}

int StackIndex(const std::vector<XTopLevel>& stack, unsigned long id) {
  for (size_t i = 0; i < stack.size(); ++i) {
    if (stack[i].id == id) return static_cast<int>(i);
  }
  return -1;
}

void SyncQtWithServer() {
  QCoreApplication::processEvents();
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (app == nullptr) return;
  auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->display() == nullptr) return;
  XSync(x11->display(), False);
}

// Without an X11 Qt application or a connection, display_ stays null and Read records nothing. The
// XSync makes sure the server has taken the event selection before the constructor returns, so no
// later mapping is missed.
MapRecord::MapRecord(const std::string& display) {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (app == nullptr || app->nativeInterface<QNativeInterface::QX11Application>() == nullptr) return;
  Display* x = XOpenDisplay(display.c_str());
  if (x == nullptr) return;
  XSelectInput(x, DefaultRootWindow(x), SubstructureNotifyMask);
  XSync(x, False);
  display_ = x;
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
  if (dispatcher != nullptr) {
    // aboutToBlock comes when the loop has no more work and is about to wait, which closes one
    // turn.
    turns_ = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [this] { EndTurn(); });
  }
}

MapRecord::~MapRecord() {
  // The connected function holds this object's pointer, so it must be cut off before the object
  // goes.
  QObject::disconnect(turns_);
  if (display_ != nullptr) XCloseDisplay(static_cast<Display*>(display_));
}

// The changes are read before the number goes up, so they belong to the turn that caused them.
void MapRecord::EndTurn() {
  Read();
  ++turn_;
}

void MapRecord::Read() {
  if (display_ == nullptr) return;
  // Not SyncQtWithServer: no events may be processed here (the loop is about to
  // wait), only Qt's requests done.
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  auto* x11 = app != nullptr ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  // Qt's connection is synced first, so that its mappings have happened at the server; the second
  // sync then brings the resulting events into this connection's queue.
  if (x11 != nullptr && x11->display() != nullptr) XSync(x11->display(), False);
  auto* x = static_cast<Display*>(display_);
  XSync(x, False);
  while (XPending(x) > 0) {
    XEvent event;
    XNextEvent(x, &event);
    if (event.type == MapNotify) {
      changes_.push_back({event.xmap.window, true, turn_});
    } else if (event.type == UnmapNotify) {
      changes_.push_back({event.xunmap.window, false, turn_});
    }
  }
}

// Changes are stored in turn order, so the inner search can stop at the first one of another turn.
// A window 7 mapped and unmapped in turn 3 is reported; mapped in turn 3 and unmapped in turn 4,
// it is not. Two such pairs in one turn list it twice.
std::vector<unsigned long> MapRecord::MappedAndUnmappedAtOnce() const {
  std::vector<unsigned long> found;
  for (size_t i = 0; i < changes_.size(); ++i) {
    if (!changes_[i].mapped) continue;
    for (size_t j = i + 1; j < changes_.size() && changes_[j].turn == changes_[i].turn; ++j) {
      if (changes_[j].window == changes_[i].window && !changes_[j].mapped) {
        found.push_back(changes_[i].window);
        break;
      }
    }
  }
  return found;
}

}  // namespace uitest
