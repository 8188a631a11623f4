// The gate of one facade registration (an event handler, a scan observer, a
// notification observer) with an optional pin on the object its calls reach.
//
// Removing a registration closes its gate and waits (bounded) for a call in
// flight on another thread; past the bound the removal goes on, and the caller
// then lets its object go. A pinned registration keeps that from freeing what the
// late call still uses: it holds the object only weakly between calls, and each
// call holds it strongly while it runs, so an object whose owner let go during a
// call goes when that call ends (the shape of HandlerGate::RunWhenIdle): a call off
// the GUI thread that holds the last reference posts it there, where the owner
// would have let it go (released on the call's thread when no GUI thread takes
// posts). A call finds nothing to run once the gate is closed or the object has
// gone. An unpinned registration relies on its target outliving it, which the
// bounded wait alone cannot promise.
//
// Threading: every call is safe from any thread; Run may run on several threads
// at once. Close from inside a call does not wait for that call.
#pragma once

#include <memory>
#include <utility>

#include "services/HandlerGate.h"

class PinnedHandlerGate {
 public:
  // Unpinned.
  PinnedHandlerGate() = default;
  // Pinned on |target|; an empty pointer pins nothing.
  explicit PinnedHandlerGate(std::weak_ptr<const void> target)
      : m_Target(std::move(target)), m_Pinned(!m_Target.expired()) {}
  PinnedHandlerGate(const PinnedHandlerGate&) = delete;
  PinnedHandlerGate& operator=(const PinnedHandlerGate&) = delete;

  // Runs |call| while the gate is open and the pinned object lives, holding the
  // object for the call; false when nothing ran.
  template <class Call>
  bool Run(Call&& call) {
    std::shared_ptr<const void> held;
    {
      HandlerGate::Pass pass(m_Gate);
      if (!pass) return false;
      if (m_Pinned) {
        held = m_Target.lock();
        if (held == nullptr) return false;
      }
      std::forward<Call>(call)();
    }
    // Let go once the call has left the gate, so a destructor that removes the
    // registration does not wait for it.
    if (held != nullptr) Release(std::move(held));
    return true;
  }

  // Closes the gate: no call begins afterwards. True once no call runs on another
  // thread within |waitMs|; false when one still runs (a pinned object then stays
  // alive until it ends), and always from inside a call.
  bool Close(int waitMs) { return m_Gate.Close(waitMs); }
  bool Pinned() const { return m_Pinned; }

 private:
  static void Release(std::shared_ptr<const void> held);

  HandlerGate m_Gate;
  const std::weak_ptr<const void> m_Target{};
  const bool m_Pinned = false;
};
