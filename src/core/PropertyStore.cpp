/*
 * Keeps values and observers in two maps with a lock each, and turns a changing set into observer
 * calls. SetProperty compares and stores under the property lock, copies the key's observers under
 * the observer lock, then calls them with neither held, so an observer may call back into the
 * store.
 */
#include "core/PropertyStore.h"

#include <vector>

#include "core/QVPropertyObserver.h"

namespace {

// Equality that neither inserts into maps nor lets a map equal a map with more
// entries: a set must replace {a,b} by {a}, which QVObj's one-sided map equality
// would treat as no change.
bool Identical(const QVObj& a, const QVObj& b) {
  if (a.GetType() != OT_MAP || b.GetType() != OT_MAP) return a == b;
  const Map& left = a.ToMap();
  const Map& right = b.ToMap();
  // Must come before the loop, which advances r without checking for its end.
  if (left.size() != right.size()) return false;
  // Maps are sorted by name, so equal ones pair up entry by entry.
  for (auto l = left.begin(), r = right.begin(); l != left.end(); ++l, ++r) {
    if (l->first != r->first || !Identical(l->second, r->second)) return false;
  }
  return true;
}

}  // namespace

bool PropertyStore::AddProperty(const std::string& key, const QVObj& value) {
  talk_base::CritScope cs(&property_lock_);
  return properties_.emplace(key, value).second;
}

void PropertyStore::RemoveProperty(const std::string& key) {
  {
    talk_base::CritScope cs(&property_lock_);
    // Observers registered for a key that was never added stay registered.
    if (properties_.erase(key) == 0) return;
  }
  talk_base::CritScope cs(&observer_lock_);
  observers_.erase(key);
}

bool PropertyStore::GetProperty(const std::string& key, QVObj& value) {
  talk_base::CritScope cs(&property_lock_);
  auto it = properties_.find(key);
  if (it == properties_.end()) return false;
  value = it->second;
  return true;
}

bool PropertyStore::SetProperty(const std::string& key, QVObj& value, bool insert_absent) {
  QVObj old_value;
  {
    talk_base::CritScope cs(&property_lock_);
    auto it = properties_.find(key);
    if (it == properties_.end()) {
      if (!insert_absent) return false;
      // old_value stays nil here, which tells observers that the key is new.
      properties_.emplace(key, value);
    } else {
      if (Identical(it->second, value)) return true;
      old_value = it->second;
      it->second = value;
    }
  }
  std::vector<QVPropertyObserver*> targets;
  {
    talk_base::CritScope cs(&observer_lock_);
    // A multimap keeps equal keys in insertion order, which gives the registration order.
    auto [it, end] = observers_.equal_range(key);
    for (; it != end; ++it) targets.push_back(it->second);
  }
  // Passes the caller's object, not the stored entry, which another thread may have replaced by
  // now.
  for (QVPropertyObserver* observer : targets) observer->OnPropertyChanged(key, old_value, value);
  return true;
}

bool PropertyStore::AddObserver(const std::string& key, QVPropertyObserver* observer) {
  talk_base::CritScope cs(&observer_lock_);
  observers_.emplace(key, observer);
  return true;
}

void PropertyStore::RemoveObserver(const std::string& key, QVPropertyObserver* observer) {
  talk_base::CritScope cs(&observer_lock_);
  auto [it, end] = observers_.equal_range(key);
  for (; it != end; ++it) {
    if (it->second == observer) {
      observers_.erase(it);
      // Leaves at once, since the erase has invalidated the iterator.
      return;
    }
  }
}
