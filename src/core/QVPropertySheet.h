// The live values of one connection, shared by its playback controller, feature and
// pipeline stages (the property sheet of the controller's bulletin board). A set
// inserts absent keys.
//
// Threading: every call is safe from any thread; observers run on the setting
// thread after the locks are released (see PropertyStore).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/CriticalSection.h"
#include "core/PropertyStore.h"
#include "core/QVObj.h"

class QVPropertyObserver;

class QVPropertySheet {
 public:
  // Copies the value into |value|; false (|value| untouched) when absent.
  bool GetProperty(const std::string& key, QVObj& value) { return store_.GetProperty(key, value); }
  // Stores |value| (inserting an absent key, with nil as the old value) and calls
  // the key's observers with (key, old value, |value|) in registration order; an
  // unchanged value calls nobody. Always true.
  bool SetProperty(const std::string& key, QVObj& value) {
    return store_.SetProperty(key, value, true);
  }
  bool SetProperty(const std::string& key, const QVObj& value) {
    QVObj copy(value);
    return store_.SetProperty(key, copy, true);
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
  // Keeps |object| alive until the sheet is destroyed. A set may call an observer
  // after its removal, so an observer whose owner can die before the sheet is a
  // small forwarder kept here, never the owner itself.
  void Retain(std::shared_ptr<void> object) {
    talk_base::CritScope cs(&retained_lock_);
    retained_.push_back(std::move(object));
  }

 private:
  PropertyStore store_;
  talk_base::CriticalSection retained_lock_;
  std::vector<std::shared_ptr<void>> retained_;  // guarded by retained_lock_
};
