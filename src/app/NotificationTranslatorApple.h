// The facade's door to a notification manager (by default the process-wide one):
// posts dictionaries as Maps and registers facade observers of notification names.
//
// Registrations: for each name the translator registers one relay of its own with
// the manager while the name has facade observers, and the relay calls them, in
// registration order, on the posting thread. Relays live as long as the translator,
// so a post that copied a relay just before its observers were removed still finds
// it; a removed observer's receiver is deleted once no post holds it any more.
//
// An observer whose selector reaches an object held by std::shared_ptr registers
// it pinned: each call holds the object while it runs, so a call that outlasts
// RemoveNotification's wait never finds it freed (PinnedHandlerGate).
//
// Threading: every call is safe from any thread. RemoveNotification returns once no
// call into that observer runs on another thread (bounded by the detach wait,
// kFacadeDetachWaitMs unless given; from inside the observer's own call it does not
// wait for that call).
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

#include "app/FacadeLimits.h"
#include "app/NotificationReceiverApple.h"

class NotificationManager;

class NotificationTranslatorApple {
 public:
  using Selector = NotificationReceiverApple::Selector;

  // The process-wide translator over DefaultNotificationManager(), made at the first
  // call and never destroyed.
  static NotificationTranslatorApple* defaultNotificationTranslator();

  // |detachWaitMs| bounds RemoveNotification's wait for a call on another thread.
  explicit NotificationTranslatorApple(NotificationManager* manager,
                                       int detachWaitMs = kFacadeDetachWaitMs);
  ~NotificationTranslatorApple();
  NotificationTranslatorApple(const NotificationTranslatorApple&) = delete;
  NotificationTranslatorApple& operator=(const NotificationTranslatorApple&) = delete;

  // Registers |selector| under |name| (the same target may register several times,
  // each with a handle of its own) and answers the handle.
  void* AddNotification(const QString& name, Selector selector);
  // The same with |target| pinned (see above); a target gone already registers
  // nothing and answers null.
  void* AddNotification(const QString& name, Selector selector,
                        const std::weak_ptr<const void>& target);
  // Removes that registration and deletes its receiver; an unknown handle or name
  // changes nothing.
  void RemoveNotification(const QString& name, void* handle);
  // Converts |data| into a new Map and posts it under |name|.
  void PostNotification(const QString& name, const QVariantMap& data);

  NotificationManager* m_pNotificationManager() const { return m_Manager; }

 private:
  class NameRelay;

  void* Register(const QString& name, std::shared_ptr<NotificationReceiverApple> receiver);

  NotificationManager* const m_Manager;
  const int m_DetachWaitMs;
  std::mutex m_Lock;
  std::map<std::string, std::unique_ptr<NameRelay>> m_Relays;  // guarded by m_Lock
};
