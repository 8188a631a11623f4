// A pipe that wakes a socket's timed wait. One byte at most is ever pending: a
// Signal while a byte is pending adds nothing, and OnPreEvent consumes it. It is
// polled by QVSocket::Wait itself and never registered with a manager.
//
// Threading: Signal is safe from any thread; OnPreEvent runs on the waiting thread.
// The pending flag is guarded by the lock.
#pragma once

#include <cstdint>

#include "base/CriticalSection.h"
#include "base/Dispatcher.h"

class SocketWakeupDispatcher : public talk_base::Dispatcher {
 public:
  // Opens the pipe (non-blocking, close-on-exec); on failure logs "pipe failed" and
  // the dispatcher never becomes ready.
  SocketWakeupDispatcher();
  ~SocketWakeupDispatcher() override;
  SocketWakeupDispatcher(const SocketWakeupDispatcher&) = delete;
  SocketWakeupDispatcher& operator=(const SocketWakeupDispatcher&) = delete;

  uint32_t GetRequestedEvents() override;
  // Consumes the pending byte.
  void OnPreEvent(uint32_t ff) override;
  void OnEvent(uint32_t ff, int err) override;
  // The read end; -1 when the pipe could not be opened.
  int GetDescriptor() override;
  bool IsDescriptorClosed() override;
  // Writes one byte unless one is pending.
  virtual void Signal();

 private:
  int read_fd_ = -1;
  int write_fd_ = -1;
  talk_base::CriticalSection crit_;
  bool pending_ = false;  // guarded by crit_
};
