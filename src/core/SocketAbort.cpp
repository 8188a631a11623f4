/*
 * Pairs a one-way abort flag with the list of sockets now inside a wait, and keeps the handle in
 * force in a thread-local pointer that nested scopes save and restore.
 */
#include "core/SocketAbort.h"

#include <sys/socket.h>

#include <algorithm>

#include "core/QVSocket.h"

namespace {

thread_local SocketAbort* t_CurrentSocketAbort = nullptr;

}  // namespace

void SocketAbort::Abort() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_Aborted.store(true);
  for (QVSocket* socket : m_Waiting) {
    // Registered sockets are inside their wait, so the descriptor is theirs still.
    const int fd = socket->descriptor();
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    socket->WakeUp();
  }
}

SocketAbort::Scope::Scope(SocketAbort* abort) : m_Previous(t_CurrentSocketAbort) {
  t_CurrentSocketAbort = abort;
}

SocketAbort::Scope::~Scope() { t_CurrentSocketAbort = m_Previous; }

SocketAbort* SocketAbort::Current() { return t_CurrentSocketAbort; }

bool SocketAbort::Enter(QVSocket* socket) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  // Tested under the mutex that Abort holds: a socket is either refused here or already listed
  // when Abort walks the list, so no wait slips between.
  if (m_Aborted.load()) return false;
  m_Waiting.push_back(socket);
  return true;
}

void SocketAbort::Leave(QVSocket* socket) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  const auto it = std::find(m_Waiting.begin(), m_Waiting.end(), socket);
  if (it != m_Waiting.end()) m_Waiting.erase(it);
}
