// The socket server of the Jingle worker thread: it waits in
// g_main_context_iteration on its own GMainContext, so the thread's messages and
// libnice's sockets and timers are served by one wait. It makes no sockets of its
// own (libnice owns its sockets).
//
// Threading: Wait runs on the worker thread, which owns (acquires) the context while
// its body runs; WakeUp is safe from any thread (g_main_context_wakeup).
#pragma once

#include <glib.h>

#include <atomic>

#include "base/SocketServer.h"

namespace qvjingle {

class GMainContextServer : public talk_base::SocketServer {
 public:
  GMainContextServer();
  ~GMainContextServer() override;

  GMainContext* context() const { return context_; }

  // No sockets: null.
  talk_base::Socket* CreateSocket(int type) override;
  talk_base::AsyncSocket* CreateAsyncSocket(int type) override;

  // Iterates the context (dispatching its sources) until WakeUp or |cms| ms.
  bool Wait(int cms, bool process_io) override;
  void WakeUp() override;

 private:
  GMainContext* context_;
  std::atomic<bool> woken_{false};
};

}  // namespace qvjingle
