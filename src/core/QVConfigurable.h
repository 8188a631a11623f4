// Base of a component's configuration: named single values, each of which is also
// a notification name. The object observes every key it adds, so posting a key
// with {"VALUE": x} sets that key in every configuration object that holds it.
// Derived constructors add their keys with defaults and react to changes in
// OnConfigChanged; others connect to SignalConfigChanged.
//
// Threading: takes no lock. A change runs wholly on the posting thread: the value
// is replaced, OnConfigChanged runs and the signal is emitted there. A component
// that reads its configuration on another thread arranges its own hand-over.
// The object must not be destroyed while a post that reaches it runs.
#pragma once

#include <string>

#include "base/Sigslot.h"
#include "core/NotificationManager.h"
#include "core/QVNotification.h"
#include "core/QVObj.h"

class QVConfigurable : public QVNotification {
 public:
  // Keys are observed in |manager|, the process-wide one unless a test gives its own;
  // |manager| must outlive the object.
  explicit QVConfigurable(NotificationManager* manager = DefaultNotificationManager());
  // Stops observing every key the object holds.
  ~QVConfigurable() override;
  QVConfigurable(const QVConfigurable&) = delete;
  QVConfigurable& operator=(const QVConfigurable&) = delete;

  // For one of the object's keys: stores a copy of info["VALUE"] (a map without
  // "VALUE" gains a nil one and the key becomes nil), then calls OnConfigChanged
  // and emits SignalConfigChanged with that value, even when it equals the old one.
  // Other names are ignored.
  void OnNotification(const std::string& name, Map& info) override;

  // Stores a copy of |value| and observes the key; false (value unchanged) when the
  // key exists.
  virtual bool AddProperty(const std::string& key, const QVObj& value);
  // Removes the key and stops observing it; nothing when absent.
  virtual void RemoveProperty(const std::string& key);
  // The object's own map of keys to values.
  virtual Map* GetProperties();
  // A copy of the key's value. An absent key is added as nil (not observed) and
  // nil is returned.
  virtual QVObj GetProperty(const std::string& key);
  // Called after a posted change to |key|; empty here.
  virtual void OnConfigChanged(const std::string& key, QVObj& value);

  // (key, new value), emitted after OnConfigChanged. Slots must not remove the key.
  sigslot::signal2<const std::string&, QVObj&> SignalConfigChanged;

 private:
  NotificationManager* manager_;
  Map properties_;
};
