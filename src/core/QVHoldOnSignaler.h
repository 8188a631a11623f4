// The stop pipe of one QVSocketManager::HoldOnSockets call. Signal marks the stop
// and wakes the hold-on; OnEvent (on the pipe's readiness, or called on a quiet pass)
// sets the manager's wait flag to "not stopped" and clears the mark.
//
// Threading: Signal is safe from any thread; OnEvent runs on the waiting thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/QVEventDispatcher.h"

class QVHoldOnSignaler : public QVEventDispatcher {
 public:
  // |wait_flag| belongs to |manager| and outlives this signaler.
  QVHoldOnSignaler(QVSocketManager* manager, std::atomic<bool>* wait_flag);

  // Marks the stop before writing the pipe, so that the pass which the byte wakes
  // always sees the mark.
  void Signal() override;
  void OnEvent(uint32_t ff, int err) override;

  bool stop_asked() const { return stop_asked_.load(); }

 private:
  std::atomic<bool> stop_asked_{false};
  std::atomic<bool>* wait_flag_;
};
