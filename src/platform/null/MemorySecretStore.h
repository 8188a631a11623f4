// A SecretStore in memory, for the run only: what remains when no secret service
// answers. Values never leave the process and are never logged.
//
// Threading: every call is safe from any thread (one mutex).
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "platform/SecretStore.h"

class MemorySecretStore : public SecretStore {
 public:
  bool Lookup(const std::string& key, std::string* value) override;
  bool Store(const std::string& key, const std::string& value) override;
  bool Remove(const std::string& key) override;
  const char* Kind() const override { return "memory"; }

 private:
  std::mutex m_Lock;
  std::map<std::string, std::string> m_Values;  // guarded by m_Lock
};
