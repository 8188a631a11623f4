// The process-wide store of live values shared with the user-interface bridge.
// Keys are added explicitly; a set changes only existing keys.
//
// Threading: every call is safe from any thread; observers run on the setting
// thread after the locks are released (see PropertyStore).
#pragma once

#include <string>

#include "core/PropertyStore.h"
#include "core/QVObj.h"

class QVPropertyObserver;

class PropertyManager {
 public:
  // Stores a copy when the key is absent (true); false, value unchanged, when
  // present. Calls no observer.
  bool AddProperty(const std::string& key, const QVObj& value) {
    return store_.AddProperty(key, value);
  }
  // Removes the key and, when it existed, every observer registered for it.
  void RemoveProperty(const std::string& key) { store_.RemoveProperty(key); }
  // Copies the value into |value|; false (|value| untouched) when absent.
  bool GetProperty(const std::string& key, QVObj& value) { return store_.GetProperty(key, value); }
  // False, storing nothing and calling nobody, when the key was never added.
  // Otherwise stores |value| and calls the key's observers with (key, old value,
  // |value|) in registration order; an unchanged value calls nobody. True.
  bool SetProperty(const std::string& key, QVObj& value) {
    return store_.SetProperty(key, value, false);
  }
  bool SetProperty(const std::string& key, const QVObj& value) {
    QVObj copy(value);
    return store_.SetProperty(key, copy, false);
  }
  // Appends (key, observer); always true. The observer must outlive its
  // registration and any set running while it is removed.
  bool AddObserver(const std::string& key, QVPropertyObserver* observer) {
    return store_.AddObserver(key, observer);
  }
  // Removes the first registration of exactly that pair.
  void RemoveObserver(const std::string& key, QVPropertyObserver* observer) {
    store_.RemoveObserver(key, observer);
  }

 private:
  PropertyStore store_;
};

// The process-wide manager, created on the first call and never destroyed.
PropertyManager* DefaultPropertyManager();
