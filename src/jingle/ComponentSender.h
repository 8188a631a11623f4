// The sending end of one ICE component, shared by the transport that owns the agent
// and the channels that send on it from their own threads. nice_agent_send is safe
// from any thread; the lock keeps the agent alive during a send, since the transport
// detaches the sender (under the lock) before it releases the agent.
//
// Threading: every call is safe from any thread.
#pragma once

#include <nice/agent.h>

#include <cstddef>
#include <mutex>

namespace qvjingle {

class ComponentSender {
 public:
  ComponentSender(NiceAgent* agent, guint stream_id, guint component_id)
      : agent_(agent), stream_id_(stream_id), component_id_(component_id) {}

  // Bytes libnice took (for a reliable agent: into its PseudoTCP send buffer), or -1
  // (not connected, buffer full, detached).
  int Send(const char* data, size_t length);
  // No send reaches the agent after this returns.
  void Detach();
  bool attached();

 private:
  std::mutex mutex_;
  NiceAgent* agent_;  // guarded by mutex_; null once detached
  const guint stream_id_;
  const guint component_id_;
};

}  // namespace qvjingle
