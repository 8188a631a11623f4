/*
 * Passes facade property calls to a PropertyManager, turning keys into UTF-8 strings and values
 * into QVObj on the way in, and back into QVariant on the way out. Observers are heap adapters
 * registered with the manager; their address is the opaque handle, and a handle must come back
 * through RemoveObserver to be freed.
 */
#include "app/PropertyManagerApple.h"

#include <QByteArray>

#include <string>
#include <utility>

#include "app/PropertyObserverApple.h"
#include "app/QVObjConversion.h"
#include "core/PropertyManager.h"

namespace {

// The explicit size keeps a key with an embedded zero character whole.
std::string PropertyKey(const QString& key) {
  const QByteArray utf8 = key.toUtf8();
  return std::string(utf8.constData(), static_cast<size_t>(utf8.size()));
}

}  // namespace

PropertyManagerApple* PropertyManagerApple::defaultPropertyManager() {
  // Held by a pointer that is never deleted, so the bridge stays usable while other statics are
  // destroyed at exit.
  static PropertyManagerApple* const bridge = new PropertyManagerApple(DefaultPropertyManager());
  return bridge;
}

PropertyManagerApple::PropertyManagerApple(PropertyManager* manager)
    : m_pPropertyManager(manager) {}

bool PropertyManagerApple::AddProperty(const QString& key, const QVariant& value) {
  return m_pPropertyManager->AddProperty(PropertyKey(key), QVObjFromNSObject(value));
}

void PropertyManagerApple::RemoveProperty(const QString& key) {
  m_pPropertyManager->RemoveProperty(PropertyKey(key));
}

bool PropertyManagerApple::GetProperty(const QString& key, QVariant* value) {
  QVObj found;
  if (!m_pPropertyManager->GetProperty(PropertyKey(key), found)) return false;
  // A null |value| turns the call into a plain test for the key.
  if (value != nullptr) *value = NSObjectFromQVObj(found);
  return true;
}

bool PropertyManagerApple::SetProperty(const QString& key, const QVariant& value) {
  QVObj converted = QVObjFromNSObject(value);
  return m_pPropertyManager->SetProperty(PropertyKey(key), converted);
}

void* PropertyManagerApple::AddObserver(const QString& key, TwoObjectSelector selector) {
  auto* observer = new PropertyObserverApple(std::move(selector));
  m_pPropertyManager->AddObserver(PropertyKey(key), observer);
  return observer;
}

void PropertyManagerApple::RemoveObserver(const QString& key, void* handle) {
  if (handle == nullptr) return;
  // void* carries no type, so the handle must be one that AddObserver returned and must not be
  // used twice.
  auto* observer = static_cast<PropertyObserverApple*>(handle);
  // Unregistered before the delete, or the manager would keep a pointer to a freed adapter. The
  // key must be the one given to AddObserver.
  m_pPropertyManager->RemoveObserver(PropertyKey(key), observer);
  delete observer;
}
