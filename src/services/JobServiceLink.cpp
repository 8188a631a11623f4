/*
 * Keeps the service pointer, the recorded handlers and the observers under one recursive lock, and
 * passes calls on to the service only while that pointer is set. Adding a handler registers it
 * with the service and records the pair; removing drops both, then waits for the handler unlocked,
 * counted in m_Waiters. Detach holds off until that count is zero before it clears the pointer.
 */
#include "services/JobServiceLink.h"

#include <algorithm>

#include "services/CommandServiceImp.h"
#include "services/QVCommandHandler.h"

void JobServiceLink::Detach() {
  std::unique_lock<std::recursive_mutex> lock(m_Lock);
  m_Idle.wait(lock, [this] { return m_Waiters == 0; });
  if (m_pService == nullptr) return;
  // Goes to the service directly, since this class's RemoveCommandHandler would erase from
  // m_Handlers during the loop.
  for (const auto& entry : m_Handlers)
    m_pService->RemoveCommandHandler(entry.first, entry.second, true);
  m_Handlers.clear();
  m_Observers.clear();
  m_pService = nullptr;
}

bool JobServiceLink::IsAttached() {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  return m_pService != nullptr;
}

bool JobServiceLink::AddCommandHandler(const std::string& name, QVCommandHandler* handler) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  if (m_pService == nullptr) return false;
  // Recorded only after the service accepted it, so Detach removes no pair the service refused.
  if (!m_pService->AddCommandHandler(name, handler, true)) return false;
  m_Handlers.emplace_back(name, handler);
  return true;
}

void JobServiceLink::RemoveCommandHandler(const std::string& name, QVCommandHandler* handler) {
  std::unique_lock<std::recursive_mutex> lock(m_Lock);
  if (m_pService == nullptr) return;
  auto it = std::find(m_Handlers.begin(), m_Handlers.end(), std::make_pair(name, handler));
  if (it == m_Handlers.end()) return;
  m_Handlers.erase(it);
  CommandServiceImp* service = m_pService;
  service->RemoveCommandHandler(name, handler, true);
  // The running handler may need this lock (to send), so wait without it; Detach
  // (and with it the service's end) waits for this waiter.
  ++m_Waiters;
  lock.unlock();
  service->WaitHandlerIdle(handler);
  lock.lock();
  --m_Waiters;
  lock.unlock();
  m_Idle.notify_all();
}

bool JobServiceLink::AddErrorObserver(QVCommandHandler* observer) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  if (m_pService == nullptr) return false;
  if (std::find(m_Observers.begin(), m_Observers.end(), observer) != m_Observers.end())
    return false;
  m_Observers.push_back(observer);
  return true;
}

void JobServiceLink::RemoveErrorObserver(QVCommandHandler* observer) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  auto it = std::find(m_Observers.begin(), m_Observers.end(), observer);
  if (it != m_Observers.end()) m_Observers.erase(it);
}

void JobServiceLink::NotifyServiceError(const std::string& name, int code) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  // Iterates a copy: the lock is recursive, so an observer may add or remove observers from inside
  // its call.
  const std::vector<QVCommandHandler*> observers = m_Observers;
  for (QVCommandHandler* observer : observers) observer->OnServiceError(name, code);
}

bool JobServiceLink::WithService(const std::function<void(CommandServiceImp*)>& fn) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  if (m_pService == nullptr) return false;
  // The recursive lock lets |fn| call the link again on this thread.
  fn(m_pService);
  return true;
}
