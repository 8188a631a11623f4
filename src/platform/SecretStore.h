// Secrets of the user (PIN codes, passwords, router words) kept apart from the
// settings file: the desktop's secret service on the session bus (items of the
// schema "org.qvpresenter.Secret", one attribute "key"), or, when no secret service
// answers, a memory store that lasts for the run (said once in the log). Values
// are never logged.
//
// Threading: every call is safe from any thread; each blocks for at most the
// store's bound (kSecretCallTimeoutMs for the secret service).
#pragma once

#include <memory>
#include <string>

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // True with |value| set; false (|value| untouched) when the key has none or the
  // store failed (logged, without the value).
  virtual bool Lookup(const std::string& key, std::string* value) = 0;
  // True when kept.
  virtual bool Store(const std::string& key, const std::string& value) = 0;
  // True also when there was nothing to remove.
  virtual bool Remove(const std::string& key) = 0;
  // "secret-service" or "memory".
  virtual const char* Kind() const = 0;
};

// The bound of one call to the secret service.
constexpr int kSecretCallTimeoutMs = 5000;

// A store in memory, for the run.
std::shared_ptr<SecretStore> MakeMemorySecretStore();
// The secret service on the session bus; null (the reason logged) when none
// answers within the bound.
std::shared_ptr<SecretStore> MakeSecretServiceStore();

// The process-wide store: made on the first call, the secret service when one
// answers, else memory (logged once).
std::shared_ptr<SecretStore> DefaultSecretStore();
// Drops the process-wide store; the next DefaultSecretStore() decides anew.
void ResetDefaultSecretStoreForTesting();
