/*
 * Routes Xlib's process-wide error callbacks to the connection they concern. Open installs the
 * handlers, connects and enters the new object in a registry keyed by Display; OnError looks it up
 * there and counts the error. Callers compare that count with an earlier mark to learn whether
 * their requests failed. A lost server takes another path: OnIOErrorExit gets the object directly
 * and sets lost_, which is not cleared again.
 */
#include "platform/linux/X11Connection.h"

#include <map>
#include <mutex>

#include "base/Logging.h"

namespace {

// The connections of this process, for the process-wide error handler.
std::mutex& X11RegistryMutex() {
  static std::mutex mutex;
  return mutex;
}

// Allocated and not deleted, so the map outlasts static destruction and late handlers or
// destructors can still use it.
std::map<Display*, X11Connection*>& X11Registry() {
  static auto* registry = new std::map<Display*, X11Connection*>();
  return *registry;
}

}  // namespace

void X11Connection::InstallHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Has to come before the other Xlib calls, hence first in here and ahead of XOpenDisplay in
    // Open.
    XInitThreads();
    XSetErrorHandler(&X11Connection::OnError);
    XSetIOErrorHandler(&X11Connection::OnIOError);
  });
}

std::unique_ptr<X11Connection> X11Connection::Open(const std::string& name) {
  InstallHandlers();
  Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (display == nullptr) return nullptr;
  std::unique_ptr<X11Connection> connection(new X11Connection(display));
  {
    std::lock_guard<std::mutex> lock(X11RegistryMutex());
    X11Registry()[display] = connection.get();
  }
  // Xlib keeps this raw pointer; moving the unique_ptr is fine, as the object itself stays where
  // it is.
  XSetIOErrorExitHandler(display, &X11Connection::OnIOErrorExit, connection.get());
  return connection;
}

X11Connection::X11Connection(Display* display) : display_(display) {}

X11Connection::~X11Connection() {
  {
    // Unregistered before closing, as a Display allocated later may reuse the address. The lock is
    // dropped first because XCloseDisplay can still deliver errors, and OnError takes the same
    // mutex.
    std::lock_guard<std::mutex> lock(X11RegistryMutex());
    X11Registry().erase(display_);
  }
  XCloseDisplay(display_);
}

bool X11Connection::FailedSince(unsigned long mark) {
  if (lost()) return true;
  XSync(display_, False);
  // With a mark of 3, one refused request raises the count to 4 and the answer is true. lost() is
  // asked again because the server may go away during XSync.
  return lost() || errors_.load() != mark;
}

bool X11Connection::RootSize(int32_t* width, int32_t* height) {
  return !lost() && RootSizeOf(display_, width, height);
}

bool X11Connection::RootSizeOf(Display* display, int32_t* width, int32_t* height) {
  Window root_return = 0;
  int x = 0;
  int y = 0;
  unsigned int w = 0;
  unsigned int h = 0;
  unsigned int border = 0;
  unsigned int depth = 0;
  // Asks the server and waits for its reply; on failure the outputs are left untouched.
  if (!XGetGeometry(display, DefaultRootWindow(display), &root_return, &x, &y, &w, &h, &border,
                    &depth)) {
    return false;
  }
  *width = static_cast<int32_t>(w);
  *height = static_cast<int32_t>(h);
  return true;
}

int X11Connection::OnError(Display* display, XErrorEvent* event) {
  std::lock_guard<std::mutex> lock(X11RegistryMutex());
  auto it = X11Registry().find(display);
  if (it == X11Registry().end()) {
    // Another client of this process (a test's own connection): noted, never fatal.
    LOG(LS_WARNING) << "X11: error " << static_cast<int>(event->error_code) << " on request "
                    << static_cast<int>(event->request_code) << "."
                    << static_cast<int>(event->minor_code);
    return 0;
  }
  // The code is stored before the count rises, so whoever sees the new count finds a code at least
  // as recent. The registry lock held here keeps the destructor from finishing meanwhile.
  it->second->last_error_ = event->error_code;
  ++it->second->errors_;
  return 0;
}

int X11Connection::OnIOError(Display* display) {
  // The connection's exit handler decides what happens next; returning lets it run.
  return 0;
}

// Takes the place of Xlib's default exit handler, which ends the process. exchange lets just the
// first call log.
void X11Connection::OnIOErrorExit(Display* display, void* user) {
  auto* connection = static_cast<X11Connection*>(user);
  if (!connection->lost_.exchange(true)) {
    LOG(LS_ERROR) << "X11: the connection to the X server was lost";
  }
}
