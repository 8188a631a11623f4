// One connection to an X server, with the error handling Xlib lacks: Xlib's
// default handlers end the process on a refused request and on a lost server. One
// process-wide, thread-safe handler instead records each error against its
// connection (a refused request then answers failure at its call site) and a lost
// server marks the connection lost, after which its users answer "not available".
//
// Usage: unsigned long mark = c.ErrorMark(); ...requests...; if (c.FailedSince(mark))
// (FailedSince syncs, so every error of those requests has arrived).
//
// Threading: a connection is used by one thread at a time (its owner serialises
// the calls); the error records are atomic, as the handler runs on whichever thread
// reads the error.
#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class X11Connection {
 public:
  // Opens |name| (empty: $DISPLAY); null when no server answers (the caller logs).
  static std::unique_ptr<X11Connection> Open(const std::string& name);
  ~X11Connection();
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  Display* display() const { return display_; }
  Window root() const { return DefaultRootWindow(display_); }
  // The server went away; nothing more can be asked of it.
  bool lost() const { return lost_.load(); }

  unsigned long ErrorMark() const { return errors_.load(); }
  // Whether an error was recorded since |mark|, without a round trip: enough after
  // a request with a reply, whose errors arrive before the reply returns.
  bool ErrorSince(unsigned long mark) const { return lost() || errors_.load() != mark; }
  // Flushes the requests made so far, waits for the server to have handled them
  // and answers whether any failed since |mark| (a lost server counts as failure).
  bool FailedSince(unsigned long mark);
  // The error code of the last recorded error (0 when none).
  int LastErrorCode() const { return last_error_.load(); }
  // The root window's current size, read from the server (false when lost).
  bool RootSize(int32_t* width, int32_t* height);
  // The same for any connection (Xlib's DisplayWidth goes stale after a resize).
  static bool RootSizeOf(Display* display, int32_t* width, int32_t* height);

 private:
  explicit X11Connection(Display* display);
  static int OnError(Display* display, XErrorEvent* event);
  static int OnIOError(Display* display);
  static void OnIOErrorExit(Display* display, void* user);
  static void InstallHandlers();

  Display* const display_;
  std::atomic<unsigned long> errors_{0};
  std::atomic<int> last_error_{0};
  std::atomic<bool> lost_{false};
};
