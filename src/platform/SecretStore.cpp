/*
 * Chooses the process-wide secret store on first use and hands the same shared object to later
 * callers. One mutex covers both the choice and the reset that undoes it.
 */
#include "platform/SecretStore.h"

#include <mutex>

#include "base/Logging.h"
#include "platform/linux/SecretServiceStore.h"
#include "platform/null/MemorySecretStore.h"

namespace {

std::mutex& DefaultSecretStoreMutex() {
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}

// Guarded by DefaultSecretStoreMutex().
std::shared_ptr<SecretStore>& DefaultSecretStoreValue() {
  static auto* store = new std::shared_ptr<SecretStore>();
  return *store;
}

}  // namespace

std::shared_ptr<SecretStore> MakeMemorySecretStore() { return std::make_shared<MemorySecretStore>(); }

std::shared_ptr<SecretStore> MakeSecretServiceStore() { return SecretServiceStore::Open(); }

std::shared_ptr<SecretStore> DefaultSecretStore() {
  // Held across the probe, so two first callers make one store and log once.
  std::lock_guard<std::mutex> lock(DefaultSecretStoreMutex());
  auto& store = DefaultSecretStoreValue();
  if (!store) {
    // Only an empty slot leads to a probe: once memory is chosen, a service that starts later is
    // ignored until a reset.
    store = MakeSecretServiceStore();
    if (!store) {
      LOG(LS_WARNING) << "SecretStore: no secret service; secrets are kept in memory for this run";
      store = MakeMemorySecretStore();
    }
  }
  return store;
}

// Clears only the shared slot; callers that still hold the old store keep it alive.
void ResetDefaultSecretStoreForTesting() {
  std::lock_guard<std::mutex> lock(DefaultSecretStoreMutex());
  DefaultSecretStoreValue().reset();
}
