/*
 * Hands bytes to libnice for one ICE component while holding the mutex, so Detach waits for a
 * running send and later sends see a null agent.
 */
#include "jingle/ComponentSender.h"

#include <climits>

namespace qvjingle {

int ComponentSender::Send(const char* data, size_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!agent_) return -1;
  // Longer input is cut to INT_MAX, since the count comes back as a signed int.
  const guint len = static_cast<guint>(length > INT_MAX ? INT_MAX : length);
  return nice_agent_send(agent_, stream_id_, component_id_, len, data);
}

void ComponentSender::Detach() {
  std::lock_guard<std::mutex> lock(mutex_);
  agent_ = nullptr;
}

bool ComponentSender::attached() {
  std::lock_guard<std::mutex> lock(mutex_);
  return agent_ != nullptr;
}

}  // namespace qvjingle
