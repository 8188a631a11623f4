// A dispatcher over a non-blocking pipe with at most one byte pending, so that
// another thread can wake a poll: Signal while a byte is pending adds nothing, and
// the pre-event step takes it. OnEvent does nothing here; subclasses give it a
// meaning. It does not register itself with any server.
//
// Threading: Signal is safe from any thread; OnPreEvent and OnEvent run on the
// polling thread. The pending flag is guarded by the lock.
#pragma once

#include <cstdint>

#include "base/CriticalSection.h"
#include "base/Dispatcher.h"

namespace talk_base {

class PipeDispatcher : public Dispatcher {
 public:
  // Opens the pipe (close-on-exec); on failure logs "pipe failed", and the
  // dispatcher then never becomes ready. |name| (a literal) starts the log line of a
  // failed read.
  explicit PipeDispatcher(const char* name);
  ~PipeDispatcher() override;
  PipeDispatcher(const PipeDispatcher&) = delete;
  PipeDispatcher& operator=(const PipeDispatcher&) = delete;

  uint32_t GetRequestedEvents() override;
  // Takes the pending byte.
  void OnPreEvent(uint32_t ff) override;
  void OnEvent(uint32_t ff, int err) override;
  // The read end; -1 when the pipe could not be opened.
  int GetDescriptor() override;
  bool IsDescriptorClosed() override;
  // Writes one byte unless one is pending.
  virtual void Signal();

 private:
  const char* const name_;
  int read_fd_ = -1;
  int write_fd_ = -1;
  CriticalSection crit_;
  bool pending_ = false;  // guarded by crit_
};

}  // namespace talk_base
