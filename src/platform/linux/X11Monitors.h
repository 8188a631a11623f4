// Reads the displays of an X server: RandR 1.5 monitors (id = the monitor's name
// atom; the primary first, else the server's order), else Xinerama screens (id =
// screen number + 1), else the root window as display 1. Bounds are root pixels.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <vector>

#include "platform/DisplayTypes.h"

class X11Connection;

struct X11Monitor {
  uint32_t id = 0;
  DisplayRect bounds;
  // RandR outputs the monitor shows (none for Xinerama screens and virtual monitors).
  std::vector<XID> outputs;
  // With details: the CRTC of the first output, its area and its mode (0 when none).
  XID crtc = 0;
  DisplayRect crtcArea;
  XID mode = 0;
};

class X11Monitors {
 public:
  // Asks the server once which extensions it has.
  explicit X11Monitors(X11Connection* connection);

  // Whether displays are RandR 1.5 monitors (modes can then be listed and set).
  bool HasMonitors() const { return randr15_; }
  // The displays, the main first; |details| adds each one's CRTC and mode (more
  // round trips). Empty when the connection is lost.
  std::vector<X11Monitor> Read(bool details);

 private:
  void ReadDetails(std::vector<X11Monitor>* monitors);

  X11Connection* const connection_;
  bool randr15_ = false;
  bool xinerama_ = false;
};
