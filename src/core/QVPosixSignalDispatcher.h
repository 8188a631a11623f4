// Carries POSIX signals out of signal context: the process-wide signal handler marks
// the signal's number (0-127) and writes a byte to the process-wide signal pipe; this
// dispatcher, registered with a QVSocketManager, reads the pipe and calls the
// handler recorded for each marked number on the thread that waits on the manager.
//
// Ownership: owned by its manager (created by QVSocketManager::InstallSignal);
// registers on construction and unregisters on destruction.
//
// Threading: SetHandler and RemoveHandler are safe from any thread; the dispatcher
// operations run on the waiting thread, and the handlers are called there without
// the dispatcher's own lock.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "base/Dispatcher.h"

class QVSocketManager;

class QVPosixSignalDispatcher : public talk_base::Dispatcher {
 public:
  using SignalHandler = void (*)(int);
  // Signal numbers at or above this are not dispatched.
  static constexpr int kMaxSignal = 128;

  explicit QVPosixSignalDispatcher(QVSocketManager* manager);
  ~QVPosixSignalDispatcher() override;
  QVPosixSignalDispatcher(const QVPosixSignalDispatcher&) = delete;
  QVPosixSignalDispatcher& operator=(const QVPosixSignalDispatcher&) = delete;

  void SetHandler(int signum, SignalHandler handler);
  void RemoveHandler(int signum);
  bool HasHandlers();

  uint32_t GetRequestedEvents() override;
  // Drains the signal pipe (up to 16 bytes a pass).
  void OnPreEvent(uint32_t ff) override;
  // Calls the handler of every marked number, clearing its mark.
  void OnEvent(uint32_t ff, int err) override;
  // The signal pipe's read end; -1 when it could not be opened.
  int GetDescriptor() override;
  bool IsDescriptorClosed() override;

  // The process-wide handler that InstallSignal installs: async-signal-safe.
  static void GlobalSignalHandler(int signum);

 private:
  QVSocketManager* manager_;
  std::mutex mutex_;
  std::map<int, SignalHandler> handlers_;  // guarded by mutex_
};
