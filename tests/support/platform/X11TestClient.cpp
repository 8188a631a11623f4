/*
 * Drives an X server through Xlib and RandR to build known scenes and to check captures of them.
 * Monitors, modes and screen size are set with RandR requests, and painting goes straight onto the
 * root window. PaintPattern and PatternRgb describe the same picture, one as fills and one as a
 * function of the pixel, and CountPatternMismatches compares a capture with the latter. Methods
 * that send requests need a connected client, so ok() has to be checked after construction.
 */
#include "support/platform/X11TestClient.h"

#include <X11/Xcursor/Xcursor.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstring>

#include "platform/linux/X11Connection.h"

namespace qvtest {

namespace {

constexpr const char* kTestMonitors[] = {"MON-A", "MON-B"};
constexpr int32_t kTestModes[][2] = {{800, 600}, {1280, 720}, {1920, 1080}};

// The "qv-" prefix is how Reset tells these modes from the output's own, so the two must change
// together.
std::string TestModeName(int32_t width, int32_t height) {
  return "qv-" + std::to_string(width) + "x" + std::to_string(height);
}

}  // namespace

// A failed connection or a server without outputs leaves the members at zero, which ok() reports;
// nothing is thrown.
X11TestClient::X11TestClient(const std::string& display) {
  display_ = XOpenDisplay(display.c_str());
  if (display_ == nullptr) return;
  root_ = DefaultRootWindow(display_);
  gc_ = XCreateGC(display_, root_, 0, nullptr);
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display_, root_);
  if (resources != nullptr && resources->noutput > 0) {
    output_ = resources->outputs[0];
    XRROutputInfo* info = XRRGetOutputInfo(display_, resources, output_);
    if (info != nullptr) {
      output_name_.assign(info->name, static_cast<size_t>(info->nameLen));
      XRRFreeOutputInfo(info);
    }
  }
  if (resources != nullptr) XRRFreeScreenResources(resources);
}

X11TestClient::~X11TestClient() {
  if (display_ == nullptr) return;
  XFreeGC(display_, gc_);
  XCloseDisplay(display_);
}

void X11TestClient::Sync() { XSync(display_, False); }

bool X11TestClient::PaintQuadrantScreen() {
  // The modes come first, because SetOutputSize can only pick a mode the output already lists.
  AddModes();
  if (!SetOutputSize(800, 600)) return false;
  Fill({0, 0, 800, 600}, 0xFFFFFF);
  Fill({0, 0, 400, 300}, 0x000000);
  Sync();
  return true;
}

DisplayRect X11TestClient::RootSize() {
  DisplayRect root;
  X11Connection::RootSizeOf(display_, &root.width, &root.height);
  return root;
}

uint32_t X11TestClient::MonitorId(const char* name) {
  // With False the atom is created when missing, so a name gets an id even if no monitor of that
  // name exists.
  return static_cast<uint32_t>(XInternAtom(display_, name, False));
}

uint32_t X11TestClient::OutputMonitorId() { return MonitorId(output_name_.c_str()); }

void X11TestClient::Reset() {
  // The order matters: the output moves to 3840x2160 before the test modes go, since a mode in use
  // cannot be removed, and the black fill comes last so that it covers the full-size root.
  for (const char* name : kTestMonitors) DeleteMonitor(name);
  SetOutputSize(3840, 2160);
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display_, root_);
  for (int i = 0; resources != nullptr && i < resources->nmode; ++i) {
    // RandR gives mode names with a length, so the string is built from that.
    const std::string name(resources->modes[i].name,
                           static_cast<size_t>(resources->modes[i].nameLength));
    if (name.rfind("qv-", 0) != 0) continue;
    // A mode has to be detached from the output before the server lets it be destroyed.
    XRRDeleteOutputMode(display_, output_, resources->modes[i].id);
    XRRDestroyMode(display_, resources->modes[i].id);
  }
  if (resources != nullptr) XRRFreeScreenResources(resources);
  XUndefineCursor(display_, root_);
  WarpPointer(0, 0);
  Fill({0, 0, 3840, 2160}, 0);
  Sync();
}

void X11TestClient::DeleteMonitor(const char* name) {
  const Atom atom = XInternAtom(display_, name, False);
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(display_, root_, False, &count);
  bool present = false;
  // Presence is checked first because the server answers the deletion of an unknown monitor with
  // an error.
  for (int i = 0; monitors != nullptr && i < count; ++i) present |= monitors[i].name == atom;
  if (monitors != nullptr) XRRFreeMonitors(monitors);
  if (present) XRRDeleteMonitor(display_, root_, atom);
  Sync();
}

void X11TestClient::SetMonitor(const char* name, const DisplayRect& area, bool primary,
                               bool onOutput) {
  // The server refuses to redefine a monitor that holds an output: replace it.
  DeleteMonitor(name);
  XRRMonitorInfo* monitor = XRRAllocateMonitor(display_, onOutput ? 1 : 0);
  monitor->name = XInternAtom(display_, name, False);
  monitor->primary = primary;
  monitor->automatic = False;
  monitor->x = area.x;
  monitor->y = area.y;
  monitor->width = area.width;
  monitor->height = area.height;
  // Millimetres at 96 dpi, as 254 / 960 equals 25.4 / 96: a width of 1920 gives 508 and a height
  // of 1080 gives 285, rounded down.
  monitor->mwidth = area.width * 254 / 960;
  monitor->mheight = area.height * 254 / 960;
  if (onOutput) monitor->outputs[0] = output_;
  XRRSetMonitor(display_, root_, monitor);
  XRRFreeMonitors(monitor);
  Sync();
}

void X11TestClient::AddMonitors() {
  SetMonitor("MON-A", kMonitorA, true, true);
  SetMonitor("MON-B", kMonitorB, false, false);
}

void X11TestClient::AddMode(int32_t width, int32_t height) {
  // Makes repeated AddModes calls harmless; creating a second mode of the same name would be an X
  // error.
  if (FindMode(width, height) != 0) return;
  const std::string name = TestModeName(width, height);
  // Only size and name are filled in and the timings stay zero; FindMode looks at nothing but the
  // size.
  XRRModeInfo info{};
  info.width = static_cast<unsigned int>(width);
  info.height = static_cast<unsigned int>(height);
  info.name = const_cast<char*>(name.c_str());
  info.nameLength = static_cast<unsigned int>(name.size());
  const RRMode mode = XRRCreateMode(display_, root_, &info);
  XRRAddOutputMode(display_, output_, mode);
  Sync();
}

void X11TestClient::AddModes() {
  for (const auto& size : kTestModes) AddMode(size[0], size[1]);
}

unsigned long X11TestClient::FindMode(int32_t width, int32_t height) {
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display_, root_);
  if (resources == nullptr) return 0;
  XRROutputInfo* output = XRRGetOutputInfo(display_, resources, output_);
  XID found = 0;
  // The output lists only mode ids, while the sizes are in the screen resources, so each id is
  // looked up there. The first match in the output's order wins.
  for (int i = 0; output != nullptr && i < output->nmode && found == 0; ++i) {
    for (int j = 0; j < resources->nmode; ++j) {
      const XRRModeInfo& m = resources->modes[j];
      if (m.id == output->modes[i] && static_cast<int32_t>(m.width) == width &&
          static_cast<int32_t>(m.height) == height) {
        found = m.id;
      }
    }
  }
  if (output != nullptr) XRRFreeOutputInfo(output);
  XRRFreeScreenResources(resources);
  return found;
}

bool X11TestClient::SetOutputSize(int32_t width, int32_t height) {
  const XID mode = FindMode(width, height);
  if (mode == 0) return false;
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display_, root_);
  XRROutputInfo* output = XRRGetOutputInfo(display_, resources, output_);
  // An output that is switched off has no CRTC; the first one of the screen then serves it.
  const RRCrtc crtc = output->crtc != 0 ? output->crtc : resources->crtcs[0];
  // The grab keeps other clients from acting on the states between the resizes and the mode
  // switch.
  XGrabServer(display_);
  const DisplayRect root = RootSize();
  auto mm = [](int32_t px) { return px * 254 / 960; };
  // The screen must contain the CRTC at each step. Going from 800x600 to 1920x1080 it grows here
  // first; going from 3840x2160 to 800x600 this is skipped, and the screen shrinks only after the
  // CRTC has switched.
  if (width > root.width || height > root.height) {
    XRRSetScreenSize(display_, root_, std::max(width, root.width), std::max(height, root.height),
                     mm(3840), mm(2160));
  }
  RROutput outputs[1] = {output_};
  const Status status = XRRSetCrtcConfig(display_, resources, crtc, CurrentTime, 0, 0, mode,
                                         RR_Rotate_0, outputs, 1);
  // Sets the final size, and with it the physical size that belongs to it, replacing the 3840x2160
  // millimetres used while growing.
  XRRSetScreenSize(display_, root_, width, height, mm(width), mm(height));
  XUngrabServer(display_);
  Sync();
  XRRFreeOutputInfo(output);
  XRRFreeScreenResources(resources);
  return status == RRSetConfigSuccess;
}

void X11TestClient::Fill(const DisplayRect& area, uint32_t rgb) {
  // The colour is used as the pixel value unchanged, which relies on a root visual with 0xRRGGBB
  // pixels.
  XSetForeground(display_, gc_, rgb);
  XFillRectangle(display_, root_, gc_, area.x, area.y, static_cast<unsigned int>(area.width),
                 static_cast<unsigned int>(area.height));
}

uint32_t X11TestClient::QuadrantRgb(int seed, int quadrant) {
  static constexpr uint32_t kColours[2][4] = {{0xC03020, 0x20C040, 0x3040C0, 0xC0C020},
                                              {0x802080, 0x208080, 0x808020, 0x606060}};
  // Seeds of equal parity give the same colours, so two pictures that must differ need one even
  // and one odd seed. Neither argument may be negative, as % would keep the sign and index before
  // the table.
  return kColours[seed % 2][quadrant % 4];
}

uint32_t X11TestClient::MarkerRgb(int seed) { return seed % 2 == 0 ? 0xF0F0F0 : 0x101010; }

DisplayRect X11TestClient::MarkerRect(int32_t width, int32_t height) {
  // Relative to the area. For 800x600 the marker starts at 250, 412 (412.5 rounded down), inside
  // the lower-left quadrant and clear of both lines.
  return {width * 5 / 16, height * 11 / 16, kMarkerWidth, kMarkerHeight};
}

uint32_t X11TestClient::PatternRgb(int32_t width, int32_t height, int seed, int32_t x,
                                   int32_t y) {
  // The tests run in the reverse of PaintPattern's drawing order, so what is painted last wins
  // here first: marker, then lines, then quadrants.
  const DisplayRect marker = MarkerRect(width, height);
  if (x >= marker.x && x < marker.x + marker.width && y >= marker.y &&
      y < marker.y + marker.height) {
    return MarkerRgb(seed);
  }
  if (x == width / 8 || y == height / 8) return kLineRgb;
  // Bit 0 stands for the right half and bit 1 for the lower half: in 800x600, pixel 500, 400 gives
  // 1 + 2 = 3.
  const int quadrant = (x >= width / 2 ? 1 : 0) + (y >= height / 2 ? 2 : 0);
  return QuadrantRgb(seed, quadrant);
}

void X11TestClient::PaintPattern(const DisplayRect& area, int seed) {
  // The right and lower quadrants take the odd pixel: a width of 801 splits into 400 and 401,
  // matching the x >= width / 2 test in PatternRgb. Any change to the picture has to be made in
  // both places.
  const int32_t half_w = area.width / 2;
  const int32_t half_h = area.height / 2;
  Fill({area.x, area.y, half_w, half_h}, QuadrantRgb(seed, 0));
  Fill({area.x + half_w, area.y, area.width - half_w, half_h}, QuadrantRgb(seed, 1));
  Fill({area.x, area.y + half_h, half_w, area.height - half_h}, QuadrantRgb(seed, 2));
  Fill({area.x + half_w, area.y + half_h, area.width - half_w, area.height - half_h},
       QuadrantRgb(seed, 3));
  Fill({area.x + area.width / 8, area.y, 1, area.height}, kLineRgb);
  Fill({area.x, area.y + area.height / 8, area.width, 1}, kLineRgb);
  const DisplayRect marker = MarkerRect(area.width, area.height);
  Fill({area.x + marker.x, area.y + marker.y, marker.width, marker.height}, MarkerRgb(seed));
  Sync();
}

bool X11TestClient::RgbNear(uint32_t a, uint32_t b, int tolerance) {
  for (int shift = 0; shift < 24; shift += 8) {
    // Channels are compared one by one, so a borrow cannot spill into the next: 0xC03020 and
    // 0xC13120 differ by 1 in two channels and pass.
    const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
    if (d > tolerance || d < -tolerance) return false;
  }
  return true;
}

uint32_t X11TestClient::RgbAt(const uint8_t* data, int32_t bytesPerRow, int32_t x, int32_t y) {
  // Widened to size_t before multiplying, so the offset into a large picture does not overflow 32
  // bits. The fourth byte of the pixel is ignored.
  const uint8_t* p = data + static_cast<size_t>(y) * bytesPerRow + static_cast<size_t>(x) * 4;
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16;
}

int64_t X11TestClient::CountPatternMismatches(const uint8_t* data, int32_t bytesPerRow,
                                              int32_t width, int32_t height, int32_t rootX,
                                              int32_t rootY, const DisplayRect& painted,
                                              int seed) {
  int64_t mismatches = 0;
  for (int32_t j = 0; j < height; ++j) {
    for (int32_t i = 0; i < width; ++i) {
      // From capture to root to pattern coordinates: with rootX 100 and painted.x 150, column 20
      // gives -30, which is outside the pattern and expected black.
      const int32_t x = rootX + i - painted.x;
      const int32_t y = rootY + j - painted.y;
      const bool inside = x >= 0 && y >= 0 && x < painted.width && y < painted.height;
      const uint32_t expected = inside ? PatternRgb(painted.width, painted.height, seed, x, y) : 0;
      // The comparison is exact, without RgbNear's tolerance, so it suits unscaled captures only.
      if (RgbAt(data, bytesPerRow, i, j) != expected) ++mismatches;
    }
  }
  return mismatches;
}

void X11TestClient::SetCursorImage(const std::vector<uint32_t>& argb, int32_t width,
                                   int32_t height, int32_t xhot, int32_t yhot) {
  XcursorImage* image = XcursorImageCreate(width, height);
  image->xhot = static_cast<XcursorDim>(xhot);
  image->yhot = static_cast<XcursorDim>(yhot);
  // The image holds width * height pixels, so |argb| must not contain more than that.
  std::memcpy(image->pixels, argb.data(), argb.size() * sizeof(uint32_t));
  const Cursor cursor = XcursorImageLoadCursor(display_, image);
  XDefineCursor(display_, root_, cursor);
  // The server keeps the cursor alive while the root window uses it, so the client's id can be
  // released right away.
  XFreeCursor(display_, cursor);
  XcursorImageDestroy(image);
  Sync();
}

void X11TestClient::WarpPointer(int32_t x, int32_t y) {
  // With no source window the move is unconditional, and x and y are absolute positions on the
  // root.
  XWarpPointer(display_, None, root_, 0, 0, 0, 0, x, y);
  Sync();
}

bool X11TestClient::QueryPointer(int32_t* x, int32_t* y) {
  Window root = 0;
  Window child = 0;
  int rootX = 0;
  int rootY = 0;
  int winX = 0;
  int winY = 0;
  unsigned int mask = 0;
  // False means the pointer is on another screen; |x| and |y| are then left untouched.
  if (!XQueryPointer(display_, root_, &root, &child, &rootX, &rootY, &winX, &winY, &mask)) {
    return false;
  }
  *x = rootX;
  *y = rootY;
  return true;
}

}  // namespace qvtest
