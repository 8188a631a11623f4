// The facade's bridge to the process-wide PropertyManager: values cross by the
// facade's conversion rules; observers are adapters (PropertyObserverApple) whose
// handles the bridge hands out. Nothing in the application uses it yet.
//
// Ownership: the manager is not owned. An observer handle is the bridge's until
// RemoveObserver, which deletes it.
//
// Threading: any thread; RemoveObserver must not race a change of that key (the
// manager does not wait for a notification in flight).
#pragma once

#include <QString>
#include <QVariant>

#include "app/FacadeSelectors.h"

class PropertyManager;

class PropertyManagerApple {
 public:
  // The process-wide bridge over DefaultPropertyManager (made at the first call).
  static PropertyManagerApple* defaultPropertyManager();

  explicit PropertyManagerApple(PropertyManager* manager);

  bool AddProperty(const QString& key, const QVariant& value);
  void RemoveProperty(const QString& key);
  // True with *value set; false, untouched, when the key is absent.
  bool GetProperty(const QString& key, QVariant* value);
  bool SetProperty(const QString& key, const QVariant& value);
  // The handle of a new adapter calling |selector| with (old, new).
  void* AddObserver(const QString& key, TwoObjectSelector selector);
  void RemoveObserver(const QString& key, void* handle);

 private:
  PropertyManager* const m_pPropertyManager;
};
