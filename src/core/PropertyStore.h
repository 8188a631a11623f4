// The key/value store with change observers behind PropertyManager and
// QVPropertySheet, which differ only in what a set does with an absent key.
//
// Threading: every call is safe from any thread. Values are guarded by the
// property lock and observers by the observer lock; the two are never held
// together, and observers are called after both are released, on the setting
// thread. An observer removed while a set runs may still be called by that set,
// so an observer must outlive every set that can be running.
#pragma once

#include <map>
#include <string>

#include "base/CriticalSection.h"
#include "core/QVObj.h"

class QVPropertyObserver;

class PropertyStore {
 public:
  PropertyStore() = default;
  PropertyStore(const PropertyStore&) = delete;
  PropertyStore& operator=(const PropertyStore&) = delete;

  // Stores a copy when the key is absent (true); false and unchanged when present.
  // Calls no observer.
  bool AddProperty(const std::string& key, const QVObj& value);
  // Removes the key and, when it existed, every observer of the key.
  void RemoveProperty(const std::string& key);
  // Copies the key's value into |value|; false (|value| untouched) when absent.
  bool GetProperty(const std::string& key, QVObj& value);
  // Stores |value| and calls the key's observers in registration order with the
  // old and the new value. An absent key is inserted (old value nil) when
  // |insert_absent| is true, else nothing happens and the result is false. A value
  // identical to the stored one (same kind and content; maps with the same entries)
  // changes nothing and calls nobody; the result is then true.
  bool SetProperty(const std::string& key, QVObj& value, bool insert_absent);
  // Appends (key, observer); duplicates are registered again. Always true.
  bool AddObserver(const std::string& key, QVPropertyObserver* observer);
  // Removes the first registration of exactly that pair, if any.
  void RemoveObserver(const std::string& key, QVPropertyObserver* observer);

 private:
  std::multimap<std::string, QVPropertyObserver*> observers_;  // guarded by observer_lock_
  Map properties_;                                             // guarded by property_lock_
  talk_base::CriticalSection observer_lock_;
  talk_base::CriticalSection property_lock_;
};
