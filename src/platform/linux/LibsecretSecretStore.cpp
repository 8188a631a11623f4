/*
 * Keeps named secrets in the desktop's secret service, turning libsecret's asynchronous calls into
 * blocking ones with a time limit. Open, Lookup, Store and Remove follow one path: allocate a
 * SecretCall, give it a finish function that writes to locals, let RunBounded start the operation
 * and turn its loop, then drop the caller's reference. If RunBounded reports failure, finish must
 * be cleared before that reference is released, because it captures locals of the waiting frame.
 * Open has to succeed first, since it is what creates the store; after that m_CallLock lets one
 * operation run at a time.
 */
#include "platform/linux/LibsecretSecretStore.h"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "base/Logging.h"

namespace {

constexpr char kSecretAttribute[] = "key";
// After a cancel, how long the cancelled call may take to report.
constexpr int kSecretCancelGraceMs = 1000;

// A function-local static, so the pointer stays valid for an operation that outlives its caller
// after a cancel. The entry with a null name ends the attribute list.
const SecretSchema* QvSecretSchema() {
  static const SecretSchema schema = {
      "org.qvpresenter.Secret",
      SECRET_SCHEMA_NONE,
      {{kSecretAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// One asynchronous call's state, shared by the waiting caller and the GLib
// callback; whichever lets go last frees it (a call that never reports leaks it
// rather than leave the callback a freed pointer).
struct SecretCall {
  // One reference belongs to the waiting caller, the other to the callback, so a SecretCall must
  // be handed to exactly one asynchronous start.
  std::atomic<int> refs{2};
  std::atomic<bool> done{false};
  std::function<void(GAsyncResult*)> finish;  // runs in the callback

  void Release() {
    // fetch_sub returns the count before the decrement: the first release sees 2 and leaves the
    // object, the second sees 1 and deletes it.
    if (refs.fetch_sub(1) == 1) delete this;
  }
  static void Ready(GObject* /*source*/, GAsyncResult* result, gpointer data) {
    auto* call = static_cast<SecretCall*>(data);
    if (call->finish) call->finish(result);
    // Set after finish has written its results, so a waiter that sees done can read them. Release
    // comes last because it may delete the call.
    call->done = true;
    call->Release();
  }
};

// Starts |start| with a private main context as the thread's default and turns
// that context until the call reports or |timeoutMs| passes (then cancels and
// gives it a grace). True when it reported in time.
bool RunBounded(int timeoutMs, const std::function<void(GCancellable*, SecretCall*)>& start,
                SecretCall* call) {
  GMainContext* context = g_main_context_new();
  // GLib delivers an asynchronous result to the context that was the thread's default when the
  // operation started, so the push must come before start. Otherwise the iterations below would
  // not run the callback.
  g_main_context_push_thread_default(context);
  GCancellable* cancellable = g_cancellable_new();
  start(cancellable, call);
  const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(timeoutMs) * 1000;
  bool cancelled = false;
  gint64 end = deadline;
  while (!call->done) {
    const gint64 now = g_get_monotonic_time();
    if (now >= end) {
      // Second expiry: the grace after the cancel is over too, so stop waiting. The callback's
      // reference is then still held, which keeps the SecretCall allocated.
      if (cancelled) break;
      g_cancellable_cancel(cancellable);
      cancelled = true;
      // The loop goes on after the cancel so that the callback can still run while the caller's
      // locals exist. With a limit of 5000 ms the wait ends after about 6000 ms at the latest.
      end = now + static_cast<gint64>(kSecretCancelGraceMs) * 1000;
      continue;
    }
    // A timeout source bounds each turn: the context may have nothing to do yet.
    GSource* tick = g_timeout_source_new(static_cast<guint>(std::max<gint64>(1, (end - now) / 1000)));
    // The callback does nothing; its source becoming ready is enough to make the blocking
    // iteration below return, so the loop can look at the clock again. With 400 microseconds left
    // the division gives 0, which is raised to 1 ms.
    g_source_set_callback(
        tick, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(tick, context);
    g_main_context_iteration(context, TRUE);
    g_source_destroy(tick);
    g_source_unref(tick);
  }
  const bool reported = call->done;
  g_main_context_pop_thread_default(context);
  g_object_unref(cancellable);
  g_main_context_unref(context);
  // A report that came during the grace still counts as a failure, even if the operation itself
  // succeeded.
  return reported && !cancelled;
}

// GLib finds the session bus from DBUS_SESSION_BUS_ADDRESS or, unset, the user's
// $XDG_RUNTIME_DIR/bus; without either it would try to launch a bus through X11.
bool HasSessionBus() {
  // An empty variable is treated like an unset one and falls through to the runtime directory, for
  // example /run/user/1000 giving /run/user/1000/bus.
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address) {
    return true;
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == 0) return false;
  struct stat info {};
  const std::string socket = std::string(runtime) + "/bus";
  return ::stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// Takes ownership of the error and frees it, so the caller must not use it afterwards. Null is
// accepted and gives a fixed text.
std::string TakeError(GError* error) {
  if (error == nullptr) return "no answer";
  std::string text = error->message != nullptr ? error->message : "error";
  g_error_free(error);
  return text;
}

}  // namespace

std::shared_ptr<LibsecretSecretStore> LibsecretSecretStore::Open(int timeoutMs) {
  if (!HasSessionBus()) {
    LOG(LS_INFO) << "SecretStore: no session bus";
    return nullptr;
  }
  auto* call = new SecretCall();
  bool opened = false;
  std::string reason = "no answer";
  call->finish = [&opened, &reason](GAsyncResult* result) {
    GError* error = nullptr;
    SecretService* service = secret_service_get_finish(result, &error);
    if (service != nullptr) {
      opened = true;
      // The reference is dropped at once: this call is made to learn whether a session opens, and
      // the store keeps no service pointer.
      g_object_unref(service);
    } else {
      reason = TakeError(error);
    }
  };
  const bool reported = RunBounded(
      timeoutMs,
      [](GCancellable* cancellable, SecretCall* c) {
        secret_service_get(SECRET_SERVICE_OPEN_SESSION, cancellable, &SecretCall::Ready, c);
      },
      call);
  if (!reported) call->finish = nullptr;  // the captures go with this frame
  call->Release();
  if (!reported || !opened) {
    LOG(LS_INFO) << "SecretStore: the secret service did not open a session: " << reason;
    return nullptr;
  }
  // The constructor is private, so std::make_shared could not reach it.
  return std::shared_ptr<LibsecretSecretStore>(new LibsecretSecretStore(timeoutMs));
}

// False means both "no such key" and "failed"; the difference shows in the log alone. |value| may
// be null to test for presence. Use |value| only when true is returned: it is untouched when
// nothing is found, but an answer arriving during the grace may have filled it.
bool LibsecretSecretStore::Lookup(const std::string& key, std::string* value) {
  // Held for the whole wait, so a second caller may be blocked for m_TimeoutMs plus the grace
  // before its own limit starts to run.
  std::lock_guard<std::mutex> lock(m_CallLock);
  auto* call = new SecretCall();
  bool found = false;
  std::string error_text;
  call->finish = [&](GAsyncResult* result) {
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_finish(result, &error);
    if (secret != nullptr) {
      found = true;
      if (value != nullptr) value->assign(secret);
      secret_password_free(secret);
    } else if (error != nullptr) {
      error_text = TakeError(error);
    }
  };
  const bool reported = RunBounded(
      m_TimeoutMs,
      [&key](GCancellable* cancellable, SecretCall* c) {
        secret_password_lookup(QvSecretSchema(), cancellable, &SecretCall::Ready, c,
                               kSecretAttribute, key.c_str(), nullptr);
      },
      call);
  if (!reported) call->finish = nullptr;
  call->Release();
  if (!reported) {
    LOG(LS_WARNING) << "SecretStore: lookup of " << key << " took too long";
    return false;
  }
  if (!error_text.empty()) {
    LOG(LS_WARNING) << "SecretStore: lookup of " << key << " failed: " << error_text;
  }
  return found;
}

// False after a timeout does not prove that nothing was written, as the service may have taken the
// value before the cancel reached it.
bool LibsecretSecretStore::Store(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> lock(m_CallLock);
  auto* call = new SecretCall();
  bool stored = false;
  std::string error_text;
  call->finish = [&](GAsyncResult* result) {
    GError* error = nullptr;
    stored = secret_password_store_finish(result, &error) != FALSE;
    if (!stored) error_text = TakeError(error);
  };
  const std::string label = "qvpresenter " + key;
  const bool reported = RunBounded(
      m_TimeoutMs,
      [&](GCancellable* cancellable, SecretCall* c) {
        secret_password_store(QvSecretSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                              value.c_str(), cancellable, &SecretCall::Ready, c, kSecretAttribute,
                              key.c_str(), nullptr);
      },
      call);
  if (!reported) call->finish = nullptr;
  call->Release();
  if (!reported || !stored) {
    LOG(LS_WARNING) << "SecretStore: cannot keep " << key << ": "
                    << (reported ? error_text : std::string("no answer in time"));
    return false;
  }
  return true;
}

// Removing a key that does not exist counts as success, so the call can be repeated.
bool LibsecretSecretStore::Remove(const std::string& key) {
  std::lock_guard<std::mutex> lock(m_CallLock);
  auto* call = new SecretCall();
  std::string error_text;
  call->finish = [&](GAsyncResult* result) {
    GError* error = nullptr;
    // False without an error: there was nothing to remove.
    if (!secret_password_clear_finish(result, &error) && error != nullptr) {
      error_text = TakeError(error);
    }
  };
  const bool reported = RunBounded(
      m_TimeoutMs,
      [&key](GCancellable* cancellable, SecretCall* c) {
        secret_password_clear(QvSecretSchema(), cancellable, &SecretCall::Ready, c,
                              kSecretAttribute, key.c_str(), nullptr);
      },
      call);
  if (!reported) call->finish = nullptr;
  call->Release();
  if (!reported || !error_text.empty()) {
    LOG(LS_WARNING) << "SecretStore: cannot remove " << key << ": "
                    << (reported ? error_text : std::string("no answer in time"));
    return false;
  }
  return true;
}
