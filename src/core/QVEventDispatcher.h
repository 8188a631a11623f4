// A pipe that a QVSocketManager polls, so that another thread can end or steer a
// wait. At most one byte is pending: Signal while one is pending adds nothing, and
// the pre-event step consumes it. Subclasses give OnEvent its meaning.
//
// Ownership: registers with its manager on construction and unregisters on
// destruction; the manager must outlive it.
//
// Threading: Signal is safe from any thread; OnPreEvent and OnEvent run on the
// thread that waits on the manager. The pending flag is guarded by the lock.
#pragma once

#include <cstdint>

#include "base/CriticalSection.h"
#include "base/Dispatcher.h"

class QVSocketManager;

class QVEventDispatcher : public talk_base::Dispatcher {
 public:
  // Opens the pipe (on failure logs "pipe failed"; the dispatcher then never becomes
  // ready) and registers with |manager|.
  explicit QVEventDispatcher(QVSocketManager* manager);
  ~QVEventDispatcher() override;
  QVEventDispatcher(const QVEventDispatcher&) = delete;
  QVEventDispatcher& operator=(const QVEventDispatcher&) = delete;

  uint32_t GetRequestedEvents() override;
  void OnPreEvent(uint32_t ff) override;
  void OnEvent(uint32_t ff, int err) override;
  int GetDescriptor() override;
  bool IsDescriptorClosed() override;
  // Writes one byte unless one is pending.
  virtual void Signal();

 protected:
  QVSocketManager* manager_;

 private:
  int read_fd_ = -1;
  int write_fd_ = -1;
  talk_base::CriticalSection crit_;
  bool pending_ = false;  // guarded by crit_
};
