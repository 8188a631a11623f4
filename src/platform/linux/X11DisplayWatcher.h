// Follows display reconfigurations of an X server on a thread of its own
// ("QVDisplayWatch"), blocked on its own connection: on every RandR event it
// re-reads the displays and reports each changed one to the callbacks, as 0x1 and
// then 0x8 (with 0x1000 when its area changed); a display that came is reported
// 0x10, one that went 0x20. Monitor definitions alone raise no RandR event, so
// they are seen at the next event.
//
// Threading: made and destroyed on any thread; the destructor wakes the thread and
// joins it. Reports run on the watcher's thread.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/X11Monitors.h"

class DisplayCallbackList;
class X11Connection;

class X11DisplayWatcher {
 public:
  // Connects, selects the events and reads the displays before it returns, so any
  // change after Start is reported; null, logged, when that fails.
  static std::unique_ptr<X11DisplayWatcher> Start(const std::string& name,
                                                  DisplayCallbackList* callbacks);
  ~X11DisplayWatcher();
  X11DisplayWatcher(const X11DisplayWatcher&) = delete;
  X11DisplayWatcher& operator=(const X11DisplayWatcher&) = delete;

 private:
  X11DisplayWatcher(std::unique_ptr<X11Connection> connection, DisplayCallbackList* callbacks);
  void Run();
  // Re-reads the displays and reports what changed since the last read.
  void Check();

  std::unique_ptr<X11Connection> connection_;
  X11Monitors monitors_;
  DisplayCallbackList* const callbacks_;
  int randr_event_base_ = 0;
  std::vector<X11Monitor> last_;  // the watcher thread's (set before it starts)
  int wake_[2] = {-1, -1};
  std::atomic<bool> quit_{false};
  std::thread thread_;
};
