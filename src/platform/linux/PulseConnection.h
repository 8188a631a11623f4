// One connection to a PulseAudio server: a threaded main loop and its context.
// The loop's thread runs every callback of the context and its streams (for
// captures: the capture thread). Never spawns a server.
//
// Threading: Lock/Unlock (PulseLock) guard every use of the context and its
// streams from other threads; they must not be taken on the loop's own thread.
// Call waits for an operation's completion with a bound.
#pragma once

#include <pulse/pulseaudio.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class PulseConnection {
 public:
  // Bound of every wait on the server once connected.
  static constexpr int kTimeoutMs = 3000;
  // Bound of the connection itself: a local server on a loaded machine (or one
  // still starting at log-in) may take seconds to greet a new client; this runs
  // once per opening and never on the GUI thread.
  static constexpr int kConnectTimeoutMs = 10000;

  // Null when no server answers at |server| (empty: the client's default) within
  // |timeoutMs|; logs whether it refused or did not answer in time.
  static std::shared_ptr<PulseConnection> Connect(const std::string& server,
                                                  int timeoutMs = kConnectTimeoutMs);
  ~PulseConnection();
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }

  // Completion of one request, signalled from the loop's thread.
  class Waiter {
   public:
    void Done(bool ok);
    // True when Done came within |timeoutMs|; |ok| is what it said.
    bool Wait(int timeoutMs, bool* ok);

   private:
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;  // guarded by mutex_
    bool ok_ = false;    // guarded by mutex_
  };

  // Starts a request under the lock with |start| (which answers its operation, or
  // null when it could not start) and waits for its Waiter up to kTimeoutMs; a
  // request that does not finish in time is cancelled (its callback then never
  // runs). True when it finished and said ok.
  bool Call(Waiter* waiter, const std::function<pa_operation*()>& start);

  // The context's last error text.
  std::string LastError();

 private:
  PulseConnection() = default;

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

// Holds the loop's lock for a scope.
class PulseLock {
 public:
  explicit PulseLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~PulseLock() { pa_threaded_mainloop_unlock(loop_); }
  PulseLock(const PulseLock&) = delete;
  PulseLock& operator=(const PulseLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};
