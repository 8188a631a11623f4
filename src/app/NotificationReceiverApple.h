// One registration of a facade observer under a notification name: the handle
// that NotificationTranslatorApple::AddNotification answers. Each call converts
// the posted map into a new dictionary and hands it to the selector; the name is
// not passed on.
//
// Ownership: made and deleted by the translator; the selector's target is not
// owned (a std::function keeps what it captured). A pinned target (one held by
// std::shared_ptr elsewhere) is held by each call while it runs (PinnedHandlerGate).
//
// Threading: OnNotification on the posting thread, any thread. Detach from any
// thread: no call begins afterwards, and it returns once no call runs on another
// thread (bounded; a call on the detaching thread itself is not waited for).
#pragma once

#include <QVariantMap>

#include <functional>
#include <memory>
#include <string>

#include "app/PinnedHandlerGate.h"
#include "core/QVNotification.h"

class NotificationReceiverApple : public QVNotification {
 public:
  using Selector = std::function<void(const QVariantMap&)>;

  // |target|: the object the selector reaches, pinned for each call; empty: none.
  explicit NotificationReceiverApple(Selector selector,
                                     std::weak_ptr<const void> target = std::weak_ptr<const void>());
  NotificationReceiverApple(const NotificationReceiverApple&) = delete;
  NotificationReceiverApple& operator=(const NotificationReceiverApple&) = delete;

  void OnNotification(const std::string& name, Map& info) override;
  // False when a call still ran on another thread after |waitMs|.
  bool Detach(int waitMs);
  bool Pinned() const { return m_Gate.Pinned(); }

 private:
  const Selector m_Selector;
  PinnedHandlerGate m_Gate;
};
