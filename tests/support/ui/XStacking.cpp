#include "support/ui/XStacking.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace uitest {

namespace {

// Whether |window|'s _NET_WM_STATE lists the atom named |state|.
bool HasState(Display* x, Window window, const char* state) {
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

}  // namespace uitest
