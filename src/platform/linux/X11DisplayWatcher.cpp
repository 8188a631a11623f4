/*
 * Turns RandR events into per-display reports by comparing snapshots. Start selects the events,
 * takes the first snapshot and launches the thread. Run drains Xlib's queue, lets Check compare a
 * new snapshot with last_ and dispatch the differences, and otherwise sleeps in poll on the X
 * socket and a wake-up pipe. The destructor sets quit_, writes to the pipe and joins, so the
 * callback list must outlive the watcher.
 */
#include "platform/linux/X11DisplayWatcher.h"

#include <X11/extensions/Xrandr.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/Logging.h"
#include "platform/DisplayCallbackList.h"
#include "platform/DisplayTypes.h"
#include "platform/linux/X11Connection.h"

std::unique_ptr<X11DisplayWatcher> X11DisplayWatcher::Start(const std::string& name,
                                                            DisplayCallbackList* callbacks) {
  std::unique_ptr<X11Connection> connection = X11Connection::Open(name);
  if (connection == nullptr) {
    LOG(LS_ERROR) << "X11DisplayWatcher: no X server answers at \"" << name << "\"";
    return nullptr;
  }
  std::unique_ptr<X11DisplayWatcher> watcher(
      new X11DisplayWatcher(std::move(connection), callbacks));
  if (pipe2(watcher->wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    LOG_ERRNO(LS_ERROR) << "X11DisplayWatcher: pipe";
    return nullptr;
  }
  Display* display = watcher->connection_->display();
  int error_base = 0;
  if (XRRQueryExtension(display, &watcher->randr_event_base_, &error_base)) {
    XRRSelectInput(display, watcher->connection_->root(),
                   RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
  } else {
    LOG(LS_WARNING) << "X11DisplayWatcher: no RandR; display changes are not reported";
  }
  // Selected first, read second: a change after this read raises an event.
  watcher->last_ = watcher->monitors_.Read(true);
  // Started last: from here on the connection, monitors_ and last_ are used by the thread alone.
  watcher->thread_ = std::thread([w = watcher.get()] { w->Run(); });
  return watcher;
}

X11DisplayWatcher::X11DisplayWatcher(std::unique_ptr<X11Connection> connection,
                                     DisplayCallbackList* callbacks)
    : connection_(std::move(connection)), monitors_(connection_.get()), callbacks_(callbacks) {}

// Also runs for a watcher whose pipe could not be made; then there is no thread to join. The pipe
// is closed only after the join, because the thread may still be polling it.
X11DisplayWatcher::~X11DisplayWatcher() {
  // Set before the write, so the woken thread sees it when it tests the loop condition.
  quit_ = true;
  if (thread_.joinable()) {
    const char byte = 0;
    // The pipe only wakes the poll; a full pipe is already a wake-up.
    [[maybe_unused]] ssize_t n = write(wake_[1], &byte, 1);
    thread_.join();
  }
  for (int fd : wake_) {
    if (fd >= 0) close(fd);
  }
}

void X11DisplayWatcher::Run() {
  pthread_setname_np(pthread_self(), "QVDisplayWatch");
  Display* display = connection_->display();
  while (!quit_ && !connection_->lost()) {
    bool changed = false;
    // Takes everything queued before one Check, so a burst of events from a single reconfiguration
    // costs one re-read.
    while (!connection_->lost() && XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      // RandR's two event types are numbered from the extension's base: RRScreenChangeNotify is
      // base + 0 and RRNotify base + 1.
      if (randr_event_base_ != 0 && event.type >= randr_event_base_ &&
          event.type <= randr_event_base_ + RRNotify) {
        XRRUpdateConfiguration(&event);
        changed = true;
      }
    }
    if (changed) {
      // Replies read by Check may have queued further events: drain them first.
      Check();
      // Events already in Xlib's queue no longer make the socket readable, so polling now could
      // sleep on top of them.
      continue;
    }
    // Idle until the server or the destructor has something: a quit always wakes it.
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) {
      LOG_ERRNO(LS_ERROR) << "X11DisplayWatcher: poll";
      break;
    }
    if ((fds[0].revents & (POLLHUP | POLLERR)) != 0) {
      // Let Xlib see the end of the connection and mark it lost.
      XSync(display, False);
    }
  }
}

void X11DisplayWatcher::Check() {
  std::vector<X11Monitor> now = monitors_.Read(true);
  // A lost connection can yield an empty list, which would otherwise be reported as the removal of
  // all displays. last_ is left as it was.
  if (connection_->lost()) return;
  for (const X11Monitor& m : now) {
    auto before = std::find_if(last_.begin(), last_.end(),
                               [&](const X11Monitor& o) { return o.id == m.id; });
    if (before == last_.end()) {
      callbacks_->Dispatch(m.id, kDisplayAddFlag);
      continue;
    }
    const bool moved = !(before->bounds == m.bounds);
    // A display whose bounds and mode are both unchanged gets no report, although some event led
    // here.
    if (!moved && before->mode == m.mode) continue;
    callbacks_->Dispatch(m.id, kDisplayBeginConfigurationFlag);
    // For example, a display going from 1920x1080 to 1280x720 gets 0x1, then 0x1008; a mode change
    // with equal bounds gets 0x1, then 0x8.
    callbacks_->Dispatch(m.id, kDisplaySetModeFlag | (moved ? kDisplayDesktopShapeChangedFlag : 0));
  }
  for (const X11Monitor& o : last_) {
    if (std::none_of(now.begin(), now.end(), [&](const X11Monitor& m) { return m.id == o.id; })) {
      callbacks_->Dispatch(o.id, kDisplayRemoveFlag);
    }
  }
  last_ = std::move(now);
}
