/*
 * Keeps, reads and deletes secrets by key through blocking D-Bus calls to the desktop's secret
 * service. Open finds the bus address, connects within a bound and opens a session, whose path
 * goes along with the later calls that carry a secret. Lookup and Remove first turn a key into
 * item paths with Search, while Store creates the item directly, under the same attributes that
 * Search matches. Lookup, Store and Remove hold m_CallLock from start to end, so a search and the
 * calls built on it are not interleaved with another thread's.
 */
#include "platform/linux/SecretServiceStore.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "base/Logging.h"

namespace {

constexpr char kSecretsBusName[] = "org.freedesktop.secrets";
constexpr char kSecretsPath[] = "/org/freedesktop/secrets";
constexpr char kDefaultCollectionPath[] = "/org/freedesktop/secrets/aliases/default";
constexpr char kServiceInterface[] = "org.freedesktop.Secret.Service";
constexpr char kCollectionInterface[] = "org.freedesktop.Secret.Collection";
constexpr char kItemInterface[] = "org.freedesktop.Secret.Item";
constexpr char kSchemaAttribute[] = "xdg:schema";
constexpr char kSchemaName[] = "org.qvpresenter.Secret";
constexpr char kKeyAttribute[] = "key";
constexpr char kNoPrompt[] = "/";
// A secret bigger than this is not ours.
constexpr gsize kMaxSecretBytes = 64 * 1024;

// GLib's own rule: DBUS_SESSION_BUS_ADDRESS, else the user's $XDG_RUNTIME_DIR/bus
// (never a bus launched through X11).
std::string SessionBusAddress() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address) {
    return address;
  }
  // With XDG_RUNTIME_DIR=/run/user/1000 the result is "unix:path=/run/user/1000/bus", provided
  // that a socket exists there. An empty result makes Open give up without trying to connect.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == 0) return std::string();
  struct stat info {};
  const std::string socket = std::string(runtime) + "/bus";
  if (::stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return std::string();
  return "unix:path=" + socket;
}

// Takes ownership of |error| and frees it, so the message is copied out first. Null gives a text
// too, so callers can log the result as it is.
std::string TakeError(GError* error) {
  if (error == nullptr) return "no answer";
  std::string text = error->message != nullptr ? error->message : "error";
  g_error_free(error);
  return text;
}

// State shared by ConnectBounded and its completion callback, one reference each. Whichever lets
// go last deletes it, together with a bus that was not taken over.
struct ConnectCall {
  std::atomic<int> refs{2};
  bool done = false;
  GDBusConnection* bus = nullptr;
  std::string error;
  void Release() {
    if (refs.fetch_sub(1) == 1) {
      if (bus != nullptr) g_object_unref(bus);
      delete this;
    }
  }
};

// Connects to |address| within |timeoutMs| (the handshake of a stuck bus never
// ends on its own): the asynchronous connect on a private context, cancelled at
// the bound.
GDBusConnection* ConnectBounded(const std::string& address, int timeoutMs, std::string* error) {
  GMainContext* context = g_main_context_new();
  // The asynchronous connect reports to the context that is the thread's default when it starts,
  // so the push must come first; the pop below restores the caller's.
  g_main_context_push_thread_default(context);
  GCancellable* cancellable = g_cancellable_new();
  auto* call = new ConnectCall();
  g_dbus_connection_new_for_address(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancellable,
      [](GObject*, GAsyncResult* result, gpointer data) {
        auto* c = static_cast<ConnectCall*>(data);
        GError* failure = nullptr;
        c->bus = g_dbus_connection_new_for_address_finish(result, &failure);
        if (c->bus == nullptr) c->error = TakeError(failure);
        c->done = true;
        c->Release();
      },
      call);
  const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(timeoutMs) * 1000;
  // Each turn blocks until the context has work or the tick fires. With 10500 us left the tick is
  // set to 10 ms; with 400 us the division gives 0, which is raised to 1 so that the loop does not
  // spin.
  while (!call->done) {
    const gint64 now = g_get_monotonic_time();
    if (now >= deadline) break;
    // A timer bounds each turn: the context may have nothing to do yet.
    GSource* tick = g_timeout_source_new(static_cast<guint>(std::max<gint64>(1, (deadline - now) / 1000)));
    g_source_set_callback(
        tick, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(tick, context);
    g_main_context_iteration(context, TRUE);
    g_source_destroy(tick);
    g_source_unref(tick);
  }
  GDBusConnection* bus = nullptr;
  if (call->done) {
    // Moves the connection out of the shared state, so the Release below does not drop the
    // reference that the caller receives.
    std::swap(bus, call->bus);
    *error = call->error;
  } else {
    // The cancelled connect reports only when its context turns again, so its
    // state stays behind (a one-off at start-up).
    g_cancellable_cancel(cancellable);
    *error = "no answer in time";
  }
  g_main_context_pop_thread_default(context);
  call->Release();
  g_object_unref(cancellable);
  g_main_context_unref(context);
  return bus;
}

// Store writes these attributes and Search matches them, so a change here makes items stored
// earlier unfindable. The result is a floating reference, which the enclosing variant takes over;
// callers do not free it.
GVariant* KeyAttributes(const std::string& key) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&builder, "{ss}", kSchemaAttribute, kSchemaName);
  g_variant_builder_add(&builder, "{ss}", kKeyAttribute, key.c_str());
  return g_variant_builder_end(&builder);
}

std::vector<std::string> ObjectPaths(GVariant* array) {
  std::vector<std::string> paths;
  GVariantIter iter;
  g_variant_iter_init(&iter, array);
  const gchar* path = nullptr;
  while (g_variant_iter_next(&iter, "&o", &path)) paths.emplace_back(path);
  return paths;
}

}  // namespace

SecretServiceStore::~SecretServiceStore() {
  std::lock_guard<std::mutex> lock(m_CallLock);
  if (m_Bus == nullptr) return;
  if (!m_Session.empty()) {
    GVariant* reply = g_dbus_connection_call_sync(
        m_Bus, kSecretsBusName, m_Session.c_str(), "org.freedesktop.Secret.Session", "Close",
        nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, m_TimeoutMs, nullptr, nullptr);
    if (reply != nullptr) g_variant_unref(reply);
  }
  g_dbus_connection_close_sync(m_Bus, nullptr, nullptr);
  g_object_unref(m_Bus);
}

std::shared_ptr<SecretServiceStore> SecretServiceStore::Open(int timeoutMs) {
  const std::string address = SessionBusAddress();
  if (address.empty()) {
    LOG(LS_INFO) << "SecretStore: no session bus";
    return nullptr;
  }
  std::string error;
  GDBusConnection* bus = ConnectBounded(address, timeoutMs, &error);
  if (bus == nullptr) {
    LOG(LS_INFO) << "SecretStore: no session bus: " << error;
    return nullptr;
  }
  std::shared_ptr<SecretServiceStore> store(new SecretServiceStore(timeoutMs));
  // Declared after |store|, so on an early return it is unlocked before the store's destructor
  // runs, which takes the same mutex.
  std::lock_guard<std::mutex> lock(store->m_CallLock);
  store->m_Bus = bus;
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  GError* failure = nullptr;
  // The service is not started for this call: if it is not running, Open fails. The "plain"
  // algorithm needs no input, hence the empty string.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kSecretsBusName, kSecretsPath, kServiceInterface, "OpenSession",
      g_variant_new("(sv)", "plain", g_variant_new_string("")), G_VARIANT_TYPE("(vo)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, timeoutMs, nullptr, &failure);
  if (reply == nullptr) {
    LOG(LS_INFO) << "SecretStore: the secret service did not open a session: "
                 << TakeError(failure);
    return nullptr;
  }
  const gchar* session = nullptr;
  GVariant* output = nullptr;
  g_variant_get(reply, "(v&o)", &output, &session);
  store->m_Session = session;
  g_variant_unref(output);
  g_variant_unref(reply);
  return store;
}

// Runs with m_CallLock held by the caller; taking it here as well would deadlock, as the mutex is
// not recursive. The outputs are set only on success. Finding nothing is a success too, with an
// empty list and |anyLocked| false.
bool SecretServiceStore::Search(const std::string& key, std::vector<std::string>* unlocked,
                                bool* anyLocked) {
  GError* failure = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      m_Bus, kSecretsBusName, kSecretsPath, kServiceInterface, "SearchItems",
      g_variant_new("(@a{ss})", KeyAttributes(key)), G_VARIANT_TYPE("(aoao)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, m_TimeoutMs, nullptr, &failure);
  if (reply == nullptr) {
    LOG(LS_WARNING) << "SecretStore: search for " << key << " failed: " << TakeError(failure);
    return false;
  }
  GVariant* open = g_variant_get_child_value(reply, 0);
  GVariant* locked = g_variant_get_child_value(reply, 1);
  *unlocked = ObjectPaths(open);
  *anyLocked = g_variant_n_children(locked) > 0;
  g_variant_unref(open);
  g_variant_unref(locked);
  g_variant_unref(reply);
  return true;
}

// Takes two requests: Search for the item's path, then GetSecrets for its content. |value| is
// written only when the result is true, and may be null to ask just whether the key can be read.
bool SecretServiceStore::Lookup(const std::string& key, std::string* value) {
  std::lock_guard<std::mutex> lock(m_CallLock);
  std::vector<std::string> items;
  bool anyLocked = false;
  if (!Search(key, &items, &anyLocked)) return false;
  // A locked match is ignored when an unlocked one exists. Of several unlocked matches the first
  // is read.
  if (items.empty()) {
    if (anyLocked) LOG(LS_WARNING) << "SecretStore: " << key << " is locked";
    return false;
  }
  GVariantBuilder paths;
  g_variant_builder_init(&paths, G_VARIANT_TYPE("ao"));
  g_variant_builder_add(&paths, "o", items.front().c_str());
  GError* failure = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      m_Bus, kSecretsBusName, kSecretsPath, kServiceInterface, "GetSecrets",
      g_variant_new("(@aoo)", g_variant_builder_end(&paths), m_Session.c_str()),
      G_VARIANT_TYPE("(a{o(oayays)})"), G_DBUS_CALL_FLAGS_NO_AUTO_START, m_TimeoutMs, nullptr,
      &failure);
  if (reply == nullptr) {
    LOG(LS_WARNING) << "SecretStore: reading " << key << " failed: " << TakeError(failure);
    return false;
  }
  bool found = false;
  GVariant* secrets = g_variant_get_child_value(reply, 0);
  GVariant* secret = g_variant_lookup_value(secrets, items.front().c_str(), G_VARIANT_TYPE("(oayays)"));
  if (secret != nullptr) {
    // A secret is (session, parameters, value, content type), so child 2 holds the bytes.
    GVariant* bytes = g_variant_get_child_value(secret, 2);
    gsize length = 0;
    const auto* data = static_cast<const char*>(g_variant_get_fixed_array(bytes, &length, 1));
    if (length <= kMaxSecretBytes) {
      found = true;
      // An empty array has a null data pointer, and an empty value still counts as found. The
      // explicit length keeps embedded zero bytes.
      if (value != nullptr) value->assign(data != nullptr ? data : "", length);
    } else {
      LOG(LS_WARNING) << "SecretStore: " << key << " is too big (" << length << " bytes)";
    }
    g_variant_unref(bytes);
    g_variant_unref(secret);
  }
  g_variant_unref(secrets);
  g_variant_unref(reply);
  return found;
}

// Refuses a value that Lookup would reject as too big: 65536 bytes pass, 65537 do not.
bool SecretServiceStore::Store(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> lock(m_CallLock);
  if (value.size() > kMaxSecretBytes) return false;
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  const std::string label = "qvpresenter " + key;
  g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Label",
                        g_variant_new_string(label.c_str()));
  g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Attributes",
                        KeyAttributes(key));
  GVariant* secret = g_variant_new(
      "(o@ay@ays)", m_Session.c_str(),
      g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
      g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, value.data(), value.size(), 1),
      "text/plain");
  GError* failure = nullptr;
  // The final TRUE asks the service to replace an item with the same attributes, so storing a key
  // again updates it rather than adding a second one.
  GVariant* reply = g_dbus_connection_call_sync(
      m_Bus, kSecretsBusName, kDefaultCollectionPath, kCollectionInterface, "CreateItem",
      g_variant_new("(@a{sv}@(oayays)b)", g_variant_builder_end(&properties), secret, TRUE),
      G_VARIANT_TYPE("(oo)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, m_TimeoutMs, nullptr, &failure);
  if (reply == nullptr) {
    LOG(LS_WARNING) << "SecretStore: cannot keep " << key << ": " << TakeError(failure);
    return false;
  }
  const gchar* item = nullptr;
  const gchar* prompt = nullptr;
  g_variant_get(reply, "(&o&o)", &item, &prompt);
  // A call that succeeds may still have stored nothing: a prompt path other than "/" means that
  // the service waits for the user, which is reported as a failure.
  const bool stored = std::strcmp(prompt, kNoPrompt) == 0;
  if (!stored) LOG(LS_WARNING) << "SecretStore: cannot keep " << key << ": the collection is locked";
  g_variant_unref(reply);
  return stored;
}

// A key with no item at all counts as removed. If locked and unlocked items both match, the
// unlocked ones are deleted and the result is still false.
bool SecretServiceStore::Remove(const std::string& key) {
  std::lock_guard<std::mutex> lock(m_CallLock);
  std::vector<std::string> items;
  bool anyLocked = false;
  if (!Search(key, &items, &anyLocked)) return false;
  bool removed = !anyLocked;
  if (anyLocked) LOG(LS_WARNING) << "SecretStore: cannot remove " << key << ": it is locked";
  for (const std::string& item : items) {
    GError* failure = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        m_Bus, kSecretsBusName, item.c_str(), kItemInterface, "Delete", nullptr,
        G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, m_TimeoutMs, nullptr, &failure);
    // One failure does not end the loop: the remaining items are still tried, and the result stays
    // false.
    if (reply == nullptr) {
      LOG(LS_WARNING) << "SecretStore: cannot remove " << key << ": " << TakeError(failure);
      removed = false;
      continue;
    }
    const gchar* prompt = nullptr;
    g_variant_get(reply, "(&o)", &prompt);
    if (std::strcmp(prompt, kNoPrompt) != 0) removed = false;
    g_variant_unref(reply);
  }
  return removed;
}
