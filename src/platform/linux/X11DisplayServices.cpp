/*
 * Answers display queries and switches modes through one X connection, and hands display changes
 * to callbacks. A query takes mutex_ and reads the monitors afresh, so nothing about the displays
 * is cached between calls. SetMode checks that the display can switch alone, then SetModeLocked
 * validates the mode and resizes CRTC and screen together. Callbacks take a separate path: the
 * first registration starts a watcher, which reports into callbacks_ and is guarded by its own
 * mutex.
 */
#include "platform/linux/X11DisplayServices.h"

#include <X11/extensions/Xrandr.h>

#include <algorithm>

#include "base/Logging.h"
#include "platform/linux/X11Connection.h"
#include "platform/linux/X11DisplayWatcher.h"
#include "platform/linux/X11Monitors.h"

namespace {

// The size of |mode| in |resources|; false when the server does not know it.
bool X11ModeSize(XRRScreenResources* resources, RRMode mode, int32_t* width, int32_t* height) {
  // Outputs list their modes by id only; the sizes are in the table of the screen resources, hence
  // this search.
  for (int i = 0; i < resources->nmode; ++i) {
    if (resources->modes[i].id == mode) {
      *width = static_cast<int32_t>(resources->modes[i].width);
      *height = static_cast<int32_t>(resources->modes[i].height);
      return true;
    }
  }
  return false;
}

// Millimetres for |pixels| at the density the screen has now (96 dpi when unknown).
int X11Millimetres(int pixels, int screen_pixels, int screen_mm) {
  // Keeps the reported density steady when the screen is resized: with 1920 pixels on 508 mm, 1280
  // pixels give 1280 * 508 / 1920 = 338 mm, rounded down. The product is taken in 64 bits so that
  // it cannot overflow an int.
  if (screen_pixels <= 0 || screen_mm <= 0) return static_cast<int>(pixels * 25.4 / 96.0);
  return static_cast<int>(static_cast<int64_t>(pixels) * screen_mm / screen_pixels);
}

}  // namespace

std::unique_ptr<X11DisplayServices> X11DisplayServices::Open(const std::string& name) {
  std::unique_ptr<X11Connection> connection = X11Connection::Open(name);
  if (connection == nullptr) return nullptr;
  return std::unique_ptr<X11DisplayServices>(new X11DisplayServices(name, std::move(connection)));
}

X11DisplayServices::X11DisplayServices(const std::string& name,
                                       std::unique_ptr<X11Connection> connection)
    : name_(name),
      connection_(std::move(connection)),
      monitors_(std::make_unique<X11Monitors>(connection_.get())) {}

X11DisplayServices::~X11DisplayServices() {
  // The watcher reports into callbacks_: it ends first.
  std::lock_guard<std::mutex> lock(watcher_mutex_);
  watcher_.reset();
}

bool X11DisplayServices::IsAvailable() {
  std::lock_guard<std::mutex> lock(mutex_);
  return !connection_->lost();
}

std::vector<uint32_t> X11DisplayServices::OnlineDisplays(size_t max) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<uint32_t> ids;
  for (const X11Monitor& m : monitors_->Read(false)) {
    if (ids.size() >= max) break;
    ids.push_back(m.id);
  }
  return ids;
}

// Relies on X11Monitors::Read putting the main display first. 0 can stand for "none" because no
// display has that id: atoms are non-zero and the other ids start at 1.
uint32_t X11DisplayServices::MainDisplay() {
  std::vector<uint32_t> ids = OnlineDisplays(1);
  return ids.empty() ? 0 : ids.front();
}

bool X11DisplayServices::Bounds(uint32_t id, DisplayRect* bounds) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const X11Monitor& m : monitors_->Read(false)) {
    if (m.id == id) {
      *bounds = m.bounds;
      return true;
    }
  }
  return false;
}

// Reads with details, since callers need the CRTC and mode as well as the bounds. The monitor is
// moved out of a temporary list, so the caller owns its copy and it does not follow later changes.
bool X11DisplayServices::FindLocked(uint32_t id, X11Monitor* monitor) {
  for (X11Monitor& m : monitors_->Read(true)) {
    if (m.id == id) {
      *monitor = std::move(m);
      return true;
    }
  }
  return false;
}

// Lists the modes of the display's first output. The result is empty, not an error, for an unknown
// id, a display without outputs or a server without RandR 1.5 monitors. Modes of equal size but
// different ids stay separate entries.
std::vector<DisplayMode> X11DisplayServices::Modes(uint32_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<DisplayMode> modes;
  X11Monitor monitor;
  if (!monitors_->HasMonitors() || !FindLocked(id, &monitor) || monitor.outputs.empty()) {
    return modes;
  }
  Display* display = connection_->display();
  // The "Current" call returns the configuration the server already holds, without the slow
  // hardware probe of XRRGetScreenResources.
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, connection_->root());
  if (resources == nullptr) return modes;
  XRROutputInfo* output = XRRGetOutputInfo(display, resources, monitor.outputs.front());
  for (int i = 0; output != nullptr && i < output->nmode; ++i) {
    DisplayMode mode;
    mode.mode = static_cast<uint32_t>(output->modes[i]);
    if (X11ModeSize(resources, output->modes[i], &mode.width, &mode.height)) {
      modes.push_back(mode);
    }
  }
  if (output != nullptr) XRRFreeOutputInfo(output);
  XRRFreeScreenResources(resources);
  return modes;
}

// The size is the mode's own: on a rotated display, width and height are not swapped as
// SetModeLocked does. *mode is written only on success.
bool X11DisplayServices::CurrentMode(uint32_t id, DisplayMode* mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  X11Monitor monitor;
  if (!FindLocked(id, &monitor) || monitor.mode == 0) return false;
  XRRScreenResources* resources =
      XRRGetScreenResourcesCurrent(connection_->display(), connection_->root());
  if (resources == nullptr) return false;
  DisplayMode current;
  current.mode = static_cast<uint32_t>(monitor.mode);
  const bool known = X11ModeSize(resources, monitor.mode, &current.width, &current.height);
  XRRFreeScreenResources(resources);
  if (known) *mode = current;
  return known;
}

bool X11DisplayServices::SetMode(uint32_t id, uint32_t mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  X11Monitor monitor;
  if (!monitors_->HasMonitors() || !FindLocked(id, &monitor)) {
    LOG(LS_WARNING) << "SetMode: no display " << id << " with modes";
    return false;
  }
  // A CRTC area that differs from the monitor's bounds means the monitor covers only part of the
  // CRTC, or more than it, so a new CRTC mode would not give the monitor that size.
  if (monitor.outputs.size() != 1 || monitor.crtc == 0 || !(monitor.crtcArea == monitor.bounds)) {
    LOG(LS_WARNING) << "SetMode: display " << id
                    << " is not one output's CRTC area; its mode cannot be set";
    return false;
  }
  return SetModeLocked(monitor, mode);
}

// Needs mutex_ and a monitor with one output and a CRTC, as SetMode has checked. The structures
// fetched here are freed at the end on success and failure alike, so the steps between record
// failure in ok and do not return early.
bool X11DisplayServices::SetModeLocked(const X11Monitor& monitor, uint32_t mode) {
  Display* display = connection_->display();
  const Window root = connection_->root();
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
  if (resources == nullptr) return false;
  XRROutputInfo* output = XRRGetOutputInfo(display, resources, monitor.outputs.front());
  XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, monitor.crtc);
  bool ok = output != nullptr && crtc != nullptr;
  // The mode must be one this output offers; being known to the server is not enough.
  ok = ok && std::find(output->modes, output->modes + output->nmode, mode) != output->modes + output->nmode;
  int32_t width = 0;
  int32_t height = 0;
  ok = ok && X11ModeSize(resources, mode, &width, &height);
  if (!ok) {
    LOG(LS_WARNING) << "SetMode: mode " << mode << " is not one of display " << monitor.id << "'s";
  } else {
    // Modes are stored unrotated: 1920x1080 turned by 90 degrees covers 1080x1920 of the screen.
    if ((crtc->rotation & (RR_Rotate_90 | RR_Rotate_270)) != 0) std::swap(width, height);
    // The screen the active CRTCs need once this one has the new size.
    int32_t need_w = crtc->x + width;
    int32_t need_h = crtc->y + height;
    for (int i = 0; i < resources->ncrtc; ++i) {
      if (resources->crtcs[i] == monitor.crtc) continue;
      XRRCrtcInfo* other = XRRGetCrtcInfo(display, resources, resources->crtcs[i]);
      if (other == nullptr) continue;
      // A disabled CRTC has no mode and must not hold the screen at a larger size.
      if (other->mode != None) {
        need_w = std::max<int32_t>(need_w, other->x + static_cast<int32_t>(other->width));
        need_h = std::max<int32_t>(need_h, other->y + static_cast<int32_t>(other->height));
      }
      XRRFreeCrtcInfo(other);
    }
    int min_w = 0;
    int min_h = 0;
    int max_w = 0;
    int max_h = 0;
    if (XRRGetScreenSizeRange(display, root, &min_w, &min_h, &max_w, &max_h)) {
      need_w = std::clamp(need_w, min_w, max_w);
      need_h = std::clamp(need_h, min_h, max_h);
    }
    const int screen = DefaultScreen(display);
    // Xlib caches the pixel and millimetre widths together, so their ratio is consistent even if
    // the screen has been resized since. The same density then serves for height.
    const int screen_px = DisplayWidth(display, screen);
    const int screen_mm = DisplayWidthMM(display, screen);
    auto set_screen = [&](int32_t w, int32_t h) {
      XRRSetScreenSize(display, root, w, h, X11Millimetres(w, screen_px, screen_mm),
                       X11Millimetres(h, screen_px, screen_mm));
    };
    const unsigned long mark = connection_->ErrorMark();
    // The grab keeps other clients from changing the screen between reading the root size and the
    // last resize. Each path from here must reach XUngrabServer, or other clients would stay
    // blocked.
    XGrabServer(display);
    int32_t root_w = 0;
    int32_t root_h = 0;
    ok = connection_->RootSize(&root_w, &root_h);
    const bool grow = ok && (need_w > root_w || need_h > root_h);
    // A CRTC must lie within the screen when it is configured. The larger value per side covers
    // old and new layouts at once: from 3200x1080 to a needed 2560x1440, the screen is 3200x1440
    // for now and is trimmed to 2560x1440 after the switch.
    if (grow) set_screen(std::max(need_w, root_w), std::max(need_h, root_h));
    const Status status =
        ok ? XRRSetCrtcConfig(display, resources, monitor.crtc, CurrentTime, crtc->x, crtc->y, mode,
                              crtc->rotation, crtc->outputs, crtc->noutput)
           : RRSetConfigFailed;
    ok = ok && status == RRSetConfigSuccess && !connection_->FailedSince(mark);
    if (ok && (need_w != root_w || need_h != root_h)) {
      set_screen(need_w, need_h);
    } else if (!ok && grow) {
      set_screen(root_w, root_h);  // the CRTC kept its mode: so does the screen
    }
    XUngrabServer(display);
    // Checked again from the same mark, so that an error raised by the final screen resize also
    // turns the answer to false.
    ok = !connection_->FailedSince(mark) && ok;
    if (!ok) {
      LOG(LS_WARNING) << "SetMode: the X server refused mode " << width << "x" << height
                      << " for display " << monitor.id << " (error "
                      << connection_->LastErrorCode() << ")";
    }
  }
  if (crtc != nullptr) XRRFreeCrtcInfo(crtc);
  if (output != nullptr) XRRFreeOutputInfo(output);
  XRRFreeScreenResources(resources);
  return ok;
}

// Starts the watcher on the first call. If that fails, watcher_ stays null, so the callback is not
// stored, 0 is returned and the next call tries again.
uint64_t X11DisplayServices::AddReconfigurationCallback(ReconfigurationCallback callback) {
  {
    std::lock_guard<std::mutex> lock(watcher_mutex_);
    if (watcher_ == nullptr) watcher_ = X11DisplayWatcher::Start(name_, &callbacks_);
    if (watcher_ == nullptr) return 0;
  }
  return callbacks_.Add(std::move(callback));
}

void X11DisplayServices::RemoveReconfigurationCallback(uint64_t token) { callbacks_.Remove(token); }
