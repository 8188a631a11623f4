// DisplayServices of an X server. Displays are read by X11Monitors; modes are
// those of a display's (first) RandR output, all 32 bits per pixel.
//
// SetMode answers false unless the display is exactly one output's CRTC area
// (virtual and split monitors, Xinerama screens and the plain root cannot switch
// by themselves). Under a server grab it reads the root's current geometry (Xlib's
// DisplayWidth goes stale), grows the screen before a larger CRTC mode and shrinks
// it after a smaller one: the screen becomes the bounding box of the active CRTCs,
// within the server's size range.
//
// Threading: every call is safe from any thread. Queries and mode switches share
// one connection under a mutex; the watcher (started by the first callback) has
// its own connection and thread, on which callbacks run.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/DisplayCallbackList.h"
#include "platform/DisplayServices.h"

class X11Connection;
class X11DisplayWatcher;
class X11Monitors;
struct X11Monitor;

class X11DisplayServices : public DisplayServices {
 public:
  // Connects to |name| (empty: $DISPLAY); null when no server answers.
  static std::unique_ptr<X11DisplayServices> Open(const std::string& name);
  ~X11DisplayServices() override;

  bool IsAvailable() override;
  std::vector<uint32_t> OnlineDisplays(size_t max) override;
  uint32_t MainDisplay() override;
  bool Bounds(uint32_t id, DisplayRect* bounds) override;
  double ScaleFactor(uint32_t id) override { return 1.0; }
  std::vector<DisplayMode> Modes(uint32_t id) override;
  bool CurrentMode(uint32_t id, DisplayMode* mode) override;
  bool SetMode(uint32_t id, uint32_t mode) override;
  uint64_t AddReconfigurationCallback(ReconfigurationCallback callback) override;
  void RemoveReconfigurationCallback(uint64_t token) override;

 private:
  X11DisplayServices(const std::string& name, std::unique_ptr<X11Connection> connection);
  // The display |id| read with details; false when it is not online. Needs mutex_.
  bool FindLocked(uint32_t id, X11Monitor* monitor);
  bool SetModeLocked(const X11Monitor& monitor, uint32_t mode);

  const std::string name_;
  std::mutex mutex_;
  std::unique_ptr<X11Connection> connection_;  // guarded by mutex_
  std::unique_ptr<X11Monitors> monitors_;      // guarded by mutex_

  DisplayCallbackList callbacks_;
  std::mutex watcher_mutex_;
  std::unique_ptr<X11DisplayWatcher> watcher_;  // guarded by watcher_mutex_
};
