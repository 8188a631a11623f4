/*
 * Keeps secrets in a locked map and copies values in and out, so a caller's string is unaffected
 * by later changes.
 */
#include "platform/null/MemorySecretStore.h"

bool MemorySecretStore::Lookup(const std::string& key, std::string* value) {
  std::lock_guard<std::mutex> lock(m_Lock);
  const auto found = m_Values.find(key);
  if (found == m_Values.end()) return false;
  // A null value pointer makes this a plain test for the key.
  if (value != nullptr) *value = found->second;
  return true;
}

bool MemorySecretStore::Store(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> lock(m_Lock);
  m_Values[key] = value;
  return true;
}

bool MemorySecretStore::Remove(const std::string& key) {
  std::lock_guard<std::mutex> lock(m_Lock);
  // Removing an absent key also succeeds.
  m_Values.erase(key);
  return true;
}
