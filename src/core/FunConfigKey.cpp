/*
 * Holds one process-wide key string behind a mutex: both entry points take the lock and then reach
 * the string through the same helper, one copying it out and the other overwriting it.
 */
#include "core/FunConfigKey.h"

#include <cstdlib>
#include <mutex>

#include "base/Logging.h"

namespace {

std::mutex g_key_mutex;

// Guarded by g_key_mutex. Built on first use, so the environment is read once.
std::string& KeyLocked() {
  static std::string key = [] {
    const char* env = std::getenv("QV_FUNCONFIG_KEY");
    if (env != nullptr) {
      std::string_view value(env);
      if (value.size() == kFunConfigKeyLength) return std::string(value);
      LOG(LS_WARNING) << "QV_FUNCONFIG_KEY ignored: it must be " << kFunConfigKeyLength
                      << " bytes long";
    }
    return std::string(kFunConfigDefaultKey);
  }();
  return key;
}

}  // namespace

std::string FunConfigKey() {
  std::lock_guard<std::mutex> lock(g_key_mutex);
  return KeyLocked();
}

bool SetFunConfigKey(std::string_view key) {
  if (key.size() != kFunConfigKeyLength) {
    LOG(LS_ERROR) << "SetFunConfigKey: the key must be " << kFunConfigKeyLength << " bytes long";
    return false;
  }
  std::lock_guard<std::mutex> lock(g_key_mutex);
  // Calling KeyLocked first runs the environment lookup even when its result is overwritten at
  // once.
  KeyLocked().assign(key);
  return true;
}
