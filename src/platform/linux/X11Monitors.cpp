/*
 * Lists the displays of an X server, trying the richest source first and falling back when it
 * yields nothing. The constructor records which extensions can be used; Read then goes from RandR
 * monitors to Xinerama screens to the root window. ReadDetails adds CRTC data to RandR monitors
 * only. The connection is borrowed and must outlive the object, and callers must keep calls on it
 * from overlapping.
 */
#include "platform/linux/X11Monitors.h"

#include <X11/extensions/Xinerama.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>

#include "platform/linux/X11Connection.h"

X11Monitors::X11Monitors(X11Connection* connection) : connection_(connection) {
  Display* display = connection_->display();
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (XRRQueryExtension(display, &event_base, &error_base) &&
      XRRQueryVersion(display, &major, &minor)) {
    // Monitors came with RandR 1.5: versions 1.5 and 2.0 pass, 1.4 does not.
    randr15_ = major > 1 || (major == 1 && minor >= 5);
  }
  if (XineramaQueryExtension(display, &event_base, &error_base)) {
    xinerama_ = XineramaIsActive(display);
  }
}

std::vector<X11Monitor> X11Monitors::Read(bool details) {
  std::vector<X11Monitor> monitors;
  if (connection_->lost()) return monitors;
  Display* display = connection_->display();
  if (randr15_) {
    int count = 0;
    XRRMonitorInfo* info = XRRGetMonitors(display, connection_->root(), True, &count);
    int main = 0;
    for (int i = 0; info != nullptr && i < count; ++i) {
      X11Monitor m;
      m.id = static_cast<uint32_t>(info[i].name);
      m.bounds = {info[i].x, info[i].y, info[i].width, info[i].height};
      m.outputs.assign(info[i].outputs, info[i].outputs + std::max(info[i].noutput, 0));
      // Index 0 needs no marking, as it is already in front; main stays 0 when no monitor is
      // primary.
      if (info[i].primary && main == 0) main = i;
      monitors.push_back(std::move(m));
    }
    if (info != nullptr) XRRFreeMonitors(info);
    // Moves the primary to the front and keeps the others in order: with main = 2, A B C D becomes
    // C A B D.
    if (main > 0) std::rotate(monitors.begin(), monitors.begin() + main, monitors.begin() + main + 1);
    if (details) ReadDetails(&monitors);
    // An empty monitor list is not final: the next source is tried.
    if (!monitors.empty()) return monitors;
  }
  if (xinerama_) {
    int count = 0;
    XineramaScreenInfo* screens = XineramaQueryScreens(display, &count);
    for (int i = 0; screens != nullptr && i < count; ++i) {
      X11Monitor m;
      // Screen numbers start at 0; adding 1 keeps 0 free to mean "no display".
      m.id = static_cast<uint32_t>(screens[i].screen_number) + 1;
      m.bounds = {screens[i].x_org, screens[i].y_org, screens[i].width, screens[i].height};
      monitors.push_back(std::move(m));
    }
    if (screens != nullptr) XFree(screens);
    if (!monitors.empty()) return monitors;
  }
  int32_t width = 0;
  int32_t height = 0;
  if (connection_->RootSize(&width, &height)) {
    X11Monitor m;
    m.id = 1;
    m.bounds = {0, 0, width, height};
    monitors.push_back(std::move(m));
  }
  return monitors;
}

// Fills in what it can: a monitor without outputs, or whose first output drives no CRTC, keeps
// crtc and mode at 0, which callers take as "no mode".
void X11Monitors::ReadDetails(std::vector<X11Monitor>* monitors) {
  Display* display = connection_->display();
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, connection_->root());
  if (resources == nullptr) return;
  for (X11Monitor& m : *monitors) {
    if (m.outputs.empty()) continue;
    XRROutputInfo* output = XRRGetOutputInfo(display, resources, m.outputs.front());
    if (output == nullptr) continue;
    if (output->crtc != 0) {
      XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, output->crtc);
      if (crtc != nullptr) {
        m.crtc = output->crtc;
        m.mode = crtc->mode;
        m.crtcArea = {crtc->x, crtc->y, static_cast<int32_t>(crtc->width),
                      static_cast<int32_t>(crtc->height)};
        XRRFreeCrtcInfo(crtc);
      }
    }
    XRRFreeOutputInfo(output);
  }
  XRRFreeScreenResources(resources);
}
