// A SecretStore on the desktop's secret service (the freedesktop Secret Service
// D-Bus API, as gnome-keyring and KWallet serve it): items with the attributes
// "xdg:schema" = "org.qvpresenter.Secret" and "key", in the default collection.
//
// The store keeps a bus connection of its own rather than GLib's shared
// session-bus connection (libsecret's), which ends the process when the bus goes
// away and cannot be pointed at another bus. The session uses the "plain"
// algorithm: the secret crosses only the local, peer-authenticated bus socket.
// Every bus call waits at most the store's bound. A locked item or collection
// would need a prompt: the call fails (logged) rather than wait for one.
//
// Threading: every call is safe from any thread; calls are serialised.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/SecretStore.h"

typedef struct _GDBusConnection GDBusConnection;

class SecretServiceStore : public SecretStore {
 public:
  // Null (logged) when there is no session bus or the secret service does not
  // open a session within |timeoutMs|.
  static std::shared_ptr<SecretServiceStore> Open(int timeoutMs = kSecretCallTimeoutMs);
  ~SecretServiceStore() override;

  bool Lookup(const std::string& key, std::string* value) override;
  bool Store(const std::string& key, const std::string& value) override;
  bool Remove(const std::string& key) override;
  const char* Kind() const override { return "secret-service"; }

 private:
  explicit SecretServiceStore(int timeoutMs) : m_TimeoutMs(timeoutMs) {}
  // The item paths of |key| (unlocked ones in |unlocked|); false when the search
  // failed.
  bool Search(const std::string& key, std::vector<std::string>* unlocked, bool* anyLocked);

  const int m_TimeoutMs;
  std::mutex m_CallLock;  // one call at a time; guards the fields below
  GDBusConnection* m_Bus = nullptr;
  std::string m_Session;  // the session's object path
};
