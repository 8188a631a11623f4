// The facade's door to a notification manager (by default the process-wide one):
// posts dictionaries as Maps and registers facade observers of notification names.
//
// Registrations: for each name the translator registers one relay of its own with
// the manager while the name has facade observers, and the relay calls them, in
// registration order, on the posting thread. Relays live as long as the translator,
// so a post that copied a relay just before its observers were removed still finds
// it; a removed observer's receiver is deleted once no post holds it any more.
//
// Threading: every call is safe from any thread. RemoveNotification returns once no
// call into that observer runs on another thread (bounded by kFacadeDetachWaitMs;
// from inside the observer's own call it does not wait for that call).
// PostNotification runs every observer on the calling thread before it returns.
// A translator other than the process-wide one is destroyed only while no post to
// its manager runs.
#pragma once

#include <QString>
#include <QVariantMap>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "app/NotificationReceiverApple.h"

class NotificationManager;

class NotificationTranslatorApple {
 public:
  using Selector = NotificationReceiverApple::Selector;

  // The process-wide translator over DefaultNotificationManager(), made at the first
  // call and never destroyed.
  static NotificationTranslatorApple* defaultNotificationTranslator();

  explicit NotificationTranslatorApple(NotificationManager* manager);
  ~NotificationTranslatorApple();
  NotificationTranslatorApple(const NotificationTranslatorApple&) = delete;
  NotificationTranslatorApple& operator=(const NotificationTranslatorApple&) = delete;

  // Registers |selector| under |name| (the same target may register several times,
  // each with a handle of its own) and answers the handle.
  void* AddNotification(const QString& name, Selector selector);
  // Removes that registration and deletes its receiver; an unknown handle or name
  // changes nothing.
  void RemoveNotification(const QString& name, void* handle);
  // Converts |data| into a new Map and posts it under |name|.
  void PostNotification(const QString& name, const QVariantMap& data);

  NotificationManager* m_pNotificationManager() const { return m_Manager; }

 private:
  class NameRelay;

  NotificationManager* const m_Manager;
  std::mutex m_Lock;
  std::map<std::string, std::unique_ptr<NameRelay>> m_Relays;  // guarded by m_Lock
};
