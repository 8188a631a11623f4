// The dispatchers that a socket server polls, in registration order, each with a key
// of its own registration: a poll pass records the keys, and a dispatcher removed
// during the pass (perhaps with another registered at the same address) no longer
// matches its key and is not served from the stale poll.
//
// Threading: no lock of its own; the server's dispatcher lock guards every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace talk_base {

class Dispatcher;

class DispatcherRegistry {
 public:
  // Registers |d| under a new key; false (nothing changes) when it is registered.
  bool Add(Dispatcher* d);
  // False when |d| is not registered.
  bool Remove(Dispatcher* d);
  // The key of |d|'s registration; 0 when it is not registered.
  uint64_t KeyOf(Dispatcher* d) const;

  const std::vector<Dispatcher*>& dispatchers() const { return dispatchers_; }
  size_t size() const { return dispatchers_.size(); }
  bool empty() const { return dispatchers_.empty(); }

 private:
  std::vector<Dispatcher*> dispatchers_;
  std::unordered_map<Dispatcher*, uint64_t> keys_;
  uint64_t next_key_ = 1;
};

}  // namespace talk_base
