// The gate between a stream's event signal and the object that handles its events
// (a command or data receiver, a data sender). The slot on the stream's signal holds
// the gate shared and runs the handler only through it, so the object can be
// stopped and deleted while the stream still signals: Close makes every later event
// do nothing and waits (bounded) for a handler call in flight, and the slot stays
// connected but inert, since disconnecting it would change the signal while the
// stream's thread may be emitting it.
//
// Threading: every call is safe from any thread. Handler calls may run on several
// threads at once (each is counted apart); Close called from inside one of them does
// not wait for itself.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class HandlerGate {
 public:
  // Counts one handler call in for its lifetime; false (and nothing counted) once
  // the gate is closed.
  class Pass {
   public:
    explicit Pass(HandlerGate& gate) : gate_(gate), entered_(gate.Enter()) {}
    ~Pass() {
      if (entered_) gate_.Leave();
    }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    explicit operator bool() const { return entered_; }

   private:
    HandlerGate& gate_;
    const bool entered_;
  };

  // A slot for a stream's signal: runs |handler| with the signal's arguments while
  // the gate is open, nothing once it is closed. |handler| must stay valid until the
  // gate is closed and no call is in flight.
  template <class... Args, class Handler>
  static std::function<void(Args...)> Guard(std::shared_ptr<HandlerGate> gate, Handler handler) {
    return [gate = std::move(gate), handler = std::move(handler)](Args... args) {
      Pass pass(*gate);
      if (pass) handler(args...);
    };
  }

  bool IsOpen() const;
  // Closes the gate and waits up to |waitMs| for the handler calls in flight on other
  // threads. True when none runs any more; false when one still runs, and always
  // while the caller is itself inside a handler call.
  bool Close(int waitMs);
  // Runs |fn| now when no handler call is in flight, else on the thread of the last
  // call in flight right after it has ended (|fn| may delete the handling object).
  // A later RunWhenIdle replaces an |fn| that has not run yet.
  void RunWhenIdle(std::function<void()> fn);

 private:
  bool Enter();
  void Leave();
  bool InsideLocked() const;

  mutable std::mutex mutex_;
  std::condition_variable idle_;
  bool open_ = true;
  // One entry per call in flight: the thread it runs on.
  std::vector<std::thread::id> in_flight_;
  std::function<void()> on_idle_;
};
