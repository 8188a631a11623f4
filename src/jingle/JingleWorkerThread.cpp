#include "jingle/JingleWorkerThread.h"

#include "base/Forever.h"

namespace qvjingle {

JingleWorkerThread::JingleWorkerThread(const std::string& name) : Thread(server.get()) {
  SetName(name, nullptr);
}

JingleWorkerThread::~JingleWorkerThread() {
  Stop();
  // The base destructor releases the server; it is deleted after that (the holder
  // base is destroyed last).
}

void JingleWorkerThread::Run() {
  GMainContext* ctx = server->context();
  g_main_context_acquire(ctx);
  g_main_context_push_thread_default(ctx);
  ProcessMessages(talk_base::kForever);
  g_main_context_pop_thread_default(ctx);
  g_main_context_release(ctx);
}

}  // namespace qvjingle
