// The wake-up pipe of a QVSocketManager: its event clears the manager's wait flag,
// so that the wait ends after the pass in which the pipe was readable.
//
// Threading: as QVEventDispatcher; the flag is written on the waiting thread only.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/QVEventDispatcher.h"

class QVSignaler : public QVEventDispatcher {
 public:
  // |wait_flag| belongs to |manager| and outlives this signaler.
  QVSignaler(QVSocketManager* manager, std::atomic<bool>* wait_flag);

  void OnEvent(uint32_t ff, int err) override;

 private:
  std::atomic<bool>* wait_flag_;
};
