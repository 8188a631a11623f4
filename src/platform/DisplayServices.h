// The display list and display modes of the machine: which displays are online
// (the main one first), where each lies in the root window, which modes it offers
// and which it runs at, a mode switch, and reports of reconfigurations.
//
// Display ids are the platform's (never 0); 0 means "none". Implementations: X11
// (linux/X11DisplayServices), none available (null/NullDisplayServices), and a
// fake in the tests.
//
// Threading: every call is safe from any thread. Reconfiguration callbacks run on
// a thread of the implementation's; RemoveReconfigurationCallback waits for a call
// of that callback in flight unless it is made from inside that call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/DisplayTypes.h"

class DisplayServices {
 public:
  // (display id, reconfiguration flags of DisplayTypes.h).
  using ReconfigurationCallback = std::function<void(uint32_t, uint32_t)>;

  DisplayServices() = default;
  virtual ~DisplayServices() = default;
  DisplayServices(const DisplayServices&) = delete;
  DisplayServices& operator=(const DisplayServices&) = delete;

  // Whether a display server answers: false means "not available" (no displays).
  virtual bool IsAvailable() = 0;
  // At most |max| online display ids, the main display first.
  virtual std::vector<uint32_t> OnlineDisplays(size_t max) = 0;
  // The main display, 0 when there is none.
  virtual uint32_t MainDisplay() = 0;
  // The display's area in root pixels; false when it is not online.
  virtual bool Bounds(uint32_t id, DisplayRect* bounds) = 0;
  // Pixels per point of the display (1.0 where the platform has no points).
  virtual double ScaleFactor(uint32_t id) = 0;
  // The modes the display offers, in the platform's order; none when it offers no
  // mode switch.
  virtual std::vector<DisplayMode> Modes(uint32_t id) = 0;
  // The mode the display runs at; false when it has none that can be named.
  virtual bool CurrentMode(uint32_t id, DisplayMode* mode) = 0;
  // Switches the display to |mode| (an id from Modes). False, logged, when the
  // display cannot switch modes by itself or the server refuses.
  virtual bool SetMode(uint32_t id, uint32_t mode) = 0;

  // Registers |callback| for every display reconfiguration; answers a token for the
  // removal, 0 when reports cannot be delivered.
  virtual uint64_t AddReconfigurationCallback(ReconfigurationCallback callback) = 0;
  virtual void RemoveReconfigurationCallback(uint64_t token) = 0;
};
