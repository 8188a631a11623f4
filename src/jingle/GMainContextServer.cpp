#include "jingle/GMainContextServer.h"

#include "base/Forever.h"
#include "base/TimeUtils.h"

namespace qvjingle {
namespace {

gboolean OnWaitTimeout(gpointer flag) {
  *static_cast<bool*>(flag) = true;
  return G_SOURCE_REMOVE;
}

}  // namespace

GMainContextServer::GMainContextServer() : context_(g_main_context_new()) {}

GMainContextServer::~GMainContextServer() { g_main_context_unref(context_); }

talk_base::Socket* GMainContextServer::CreateSocket(int) { return nullptr; }

talk_base::AsyncSocket* GMainContextServer::CreateAsyncSocket(int) { return nullptr; }

bool GMainContextServer::Wait(int cms, bool /*process_io*/) {
  // The timer source ends a blocking iteration at the deadline; the flag says
  // whether it fired (the source is gone then).
  bool timed_out = (cms == 0);
  GSource* timer = nullptr;
  if (cms != talk_base::kForever && cms > 0) {
    timer = g_timeout_source_new(static_cast<guint>(cms));
    g_source_set_callback(timer, &OnWaitTimeout, &timed_out, nullptr);
    g_source_attach(timer, context_);
  }
  while (!woken_.exchange(false)) {
    if (timed_out) {
      // A zero wait still serves what is ready.
      if (cms == 0) g_main_context_iteration(context_, FALSE);
      break;
    }
    g_main_context_iteration(context_, TRUE);
  }
  if (timer) {
    g_source_destroy(timer);
    g_source_unref(timer);
  }
  return true;
}

void GMainContextServer::WakeUp() {
  woken_.store(true);
  g_main_context_wakeup(context_);
}

}  // namespace qvjingle
