// A SecretStore on the desktop's secret service (libsecret): items of the schema
// "org.qvpresenter.Secret" with one attribute "key", in the default collection.
// Each call runs the asynchronous libsecret call on a private GLib main context
// and waits at most kSecretCallTimeoutMs (a locked collection's prompt, a stuck
// service), then cancels it.
//
// Threading: every call is safe from any thread; calls are serialised.
#pragma once

#include <mutex>
#include <string>

#include "platform/SecretStore.h"

class LibsecretSecretStore : public SecretStore {
 public:
  // Null (logged) when there is no session bus or the secret service does not
  // open a session within |timeoutMs|.
  static std::shared_ptr<LibsecretSecretStore> Open(int timeoutMs = kSecretCallTimeoutMs);

  bool Lookup(const std::string& key, std::string* value) override;
  bool Store(const std::string& key, const std::string& value) override;
  bool Remove(const std::string& key) override;
  const char* Kind() const override { return "secret-service"; }

 private:
  explicit LibsecretSecretStore(int timeoutMs) : m_TimeoutMs(timeoutMs) {}

  const int m_TimeoutMs;
  std::mutex m_CallLock;  // one libsecret call at a time
};
