/*
 * Opens a PulseAudio client connection and turns the library's callback-driven requests into
 * blocking calls with a time limit. Connect starts the loop's thread and waits on a Waiter until
 * the context's state callback reports ready or failed. Call does the same for one operation,
 * whose callback must signal the Waiter passed in. The loop's lock is released during each wait,
 * since the loop's thread needs it to run the callback that ends the wait.
 */
#include "platform/linux/PulseConnection.h"

#include <chrono>

#include "base/Logging.h"

namespace {

void OnPulseContextState(pa_context* context, void* userdata) {
  auto* waiter = static_cast<PulseConnection::Waiter*>(userdata);
  switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
      waiter->Done(true);
      break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
      waiter->Done(false);
      break;
    default:
      break;
  }
}

}  // namespace

// The first report wins: a context that becomes ready and fails later leaves the result at true.
void PulseConnection::Waiter::Done(bool ok) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (done_) return;
  done_ = true;
  ok_ = ok;
  done_cv_.notify_all();
}

// The predicate also covers a Done that came before the wait began. On a timeout |ok| is left
// untouched.
bool PulseConnection::Waiter::Wait(int timeoutMs, bool* ok) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!done_cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return done_; })) {
    return false;
  }
  *ok = ok_;
  return true;
}

std::shared_ptr<PulseConnection> PulseConnection::Connect(const std::string& server,
                                                          int timeoutMs) {
  const std::string where = server.empty() ? std::string("the default server") : server;
  std::shared_ptr<PulseConnection> connection(new PulseConnection());
  connection->loop_ = pa_threaded_mainloop_new();
  if (connection->loop_ == nullptr) return nullptr;
  pa_threaded_mainloop_set_name(connection->loop_, "PulseAudioLoop");
  connection->context_ =
      pa_context_new(pa_threaded_mainloop_get_api(connection->loop_), "QV system sound");
  if (connection->context_ == nullptr) return nullptr;
  Waiter ready;
  {
    PulseLock lock(connection->loop_);
    pa_context_set_state_callback(connection->context_, &OnPulseContextState, &ready);
    if (pa_context_connect(connection->context_, server.empty() ? nullptr : server.c_str(),
                           PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      pa_context_set_state_callback(connection->context_, nullptr, nullptr);
      LOG(LS_INFO) << "PulseAudio: " << where << " refused the connection: "
                   << pa_strerror(pa_context_errno(connection->context_));
      return nullptr;
    }
  }
  if (pa_threaded_mainloop_start(connection->loop_) < 0) return nullptr;
  bool ok = false;
  const bool finished = ready.Wait(timeoutMs, &ok);
  std::string refusal;
  {
    PulseLock lock(connection->loop_);
    // Detached because |ready| lives on this stack: a later state change, such as the one from the
    // destructor's disconnect, would otherwise reach a dead Waiter.
    pa_context_set_state_callback(connection->context_, nullptr, nullptr);
    if (finished && !ok) refusal = pa_strerror(pa_context_errno(connection->context_));
  }
  if (finished && ok) return connection;
  if (finished) {
    LOG(LS_INFO) << "PulseAudio: " << where << " refused the connection: " << refusal;
  } else {
    LOG(LS_WARNING) << "PulseAudio: " << where << " did not answer within " << timeoutMs
                    << " ms";
  }
  return nullptr;
}

PulseConnection::~PulseConnection() {
  if (context_ != nullptr) {
    if (loop_ != nullptr) pa_threaded_mainloop_lock(loop_);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    if (loop_ != nullptr) pa_threaded_mainloop_unlock(loop_);
  }
  // The loop's thread needs the lock to finish, so stopping it with the lock still held would
  // deadlock.
  if (loop_ != nullptr) {
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }
}

bool PulseConnection::Call(Waiter* waiter, const std::function<pa_operation*()>& start) {
  pa_operation* operation = nullptr;
  {
    PulseLock lock(loop_);
    operation = start();
  }
  if (operation == nullptr) return false;
  bool ok = false;
  const bool finished = waiter->Wait(kTimeoutMs, &ok);
  PulseLock lock(loop_);
  // While the lock is held here the callback cannot be running, so after the cancel the caller may
  // let its Waiter go.
  if (!finished) pa_operation_cancel(operation);
  pa_operation_unref(operation);
  return finished && ok;
}

std::string PulseConnection::LastError() {
  PulseLock lock(loop_);
  return pa_strerror(pa_context_errno(context_));
}
