// The Jingle worker thread: a base Thread whose socket server is a GMainContext, so
// Post/Send/Clear and libnice share one thread. Every libnice call and callback of
// the Jingle layer runs here (nice_agent_send excepted: libnice makes it safe from
// any thread).
//
// Threading: the body acquires the context for its whole run, so libnice sees the
// worker as the context's owner and calls receive callbacks directly. Send from
// the worker itself runs inline (Thread::Send). Other calls as for Thread.
#pragma once

#include <glib.h>

#include <memory>
#include <string>

#include "base/Check.h"
#include "base/Thread.h"
#include "jingle/GMainContextServer.h"

namespace qvjingle {

namespace detail {
// Constructed before the Thread base, which takes the server unowned.
struct WorkerServerHolder {
  std::unique_ptr<GMainContextServer> server = std::make_unique<GMainContextServer>();
};
}  // namespace detail

class JingleWorkerThread : private detail::WorkerServerHolder, public talk_base::Thread {
 public:
  // Named |name| (the OS keeps 15 characters); not started.
  explicit JingleWorkerThread(const std::string& name = "JingleWorker");
  ~JingleWorkerThread() override;

  GMainContext* context() const { return server->context(); }

  // Whether the caller runs on this thread's OS thread.
  bool IsWorker() const { return IsOwnThread(); }

  void Run() override;
};

}  // namespace qvjingle

// Checks that the caller runs on |worker| (a JingleWorkerThread*).
#define QV_DCHECK_RUN_ON_WORKER(worker) \
  QV_DCHECK_MSG((worker)->IsWorker(), "called off the Jingle worker thread")
