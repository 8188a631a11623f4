/*
 * Keeps a registration-ordered vector and a pointer-to-key map in step, so that both hold the same
 * dispatchers.
 */
#include "base/DispatcherRegistry.h"

#include <algorithm>

namespace talk_base {

bool DispatcherRegistry::Add(Dispatcher* d) {
  if (!keys_.emplace(d, next_key_).second) return false;
  // Keys start at 1 and are not reused after Remove, which leaves 0 free as KeyOf's miss.
  ++next_key_;
  dispatchers_.push_back(d);
  return true;
}

bool DispatcherRegistry::Remove(Dispatcher* d) {
  if (keys_.erase(d) == 0) return false;
  dispatchers_.erase(std::remove(dispatchers_.begin(), dispatchers_.end(), d), dispatchers_.end());
  return true;
}

uint64_t DispatcherRegistry::KeyOf(Dispatcher* d) const {
  auto it = keys_.find(d);
  return it == keys_.end() ? 0 : it->second;
}

}  // namespace talk_base
