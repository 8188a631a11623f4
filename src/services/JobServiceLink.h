// The tie between a command service and the jobs made on it. Jobs hold it shared;
// the service cuts it (Detach) when it is unbound or destroyed, so a job that
// outlives the binding finds no service instead of a freed one.
//
// Every handler a job registers through the link is recorded; Detach removes
// those left, so the service never keeps a pointer to a job after the cut. Jobs
// observe service failures through the link (NotifyServiceError), not through the
// service's observer list, so a job being deleted is never called.
//
// Threading: all calls are safe from any thread. The link's lock is held for the
// whole of each call, including a frame's hand-over made through WithService, so
// Detach returns only after a hand-over in progress has ended (the job waits for
// the write after the lock). Lock order: job lock, link lock, then the service's
// locks.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class CommandServiceImp;
class QVCommandHandler;

class JobServiceLink {
 public:
  explicit JobServiceLink(CommandServiceImp* service) : m_pService(service) {}
  JobServiceLink(const JobServiceLink&) = delete;
  JobServiceLink& operator=(const JobServiceLink&) = delete;

  // Removes the handlers still recorded, forgets the observers and the service.
  // Waits for RemoveCommandHandler calls that wait for a running handler.
  void Detach();
  bool IsAttached();

  // False / no-op once detached.
  bool AddCommandHandler(const std::string& name, QVCommandHandler* handler);
  // Unregisters, then waits (bounded by the service's handler wait limit) for a
  // call of |handler| running on another thread, so the caller may free it.
  void RemoveCommandHandler(const std::string& name, QVCommandHandler* handler);
  bool AddErrorObserver(QVCommandHandler* observer);
  void RemoveErrorObserver(QVCommandHandler* observer);
  // Calls OnServiceError(name, code) on each observer under the link's lock.
  void NotifyServiceError(const std::string& name, int code);

  // Runs |fn| with the service under the link's lock; false without running it
  // once detached.
  bool WithService(const std::function<void(CommandServiceImp*)>& fn);

 private:
  std::recursive_mutex m_Lock;
  std::condition_variable_any m_Idle;
  int m_Waiters = 0;
  CommandServiceImp* m_pService;
  std::vector<std::pair<std::string, QVCommandHandler*>> m_Handlers;
  std::vector<QVCommandHandler*> m_Observers;
};
