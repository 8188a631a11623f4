// The wake-up pipe that every QVSocket owns. It counts its own signals and events,
// which only serves diagnostics.
//
// Threading: as SocketWakeupDispatcher.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/SocketWakeupDispatcher.h"

class QVSocketWakeupSignaler : public SocketWakeupDispatcher {
 public:
  void OnEvent(uint32_t ff, int err) override;
  void Signal() override;

  uint32_t signals() const { return signals_.load(); }
  uint32_t events() const { return events_.load(); }

 private:
  std::atomic<uint32_t> signals_{0};
  std::atomic<uint32_t> events_{0};
};
