// One registration of a facade observer under a notification name: the handle
// that NotificationTranslatorApple::AddNotification answers. Each call converts
// the posted map into a new dictionary and hands it to the selector; the name is
// not passed on.
//
// Ownership: made and deleted by the translator; the selector's target is not
// owned (a std::function keeps what it captured).
//
// Threading: OnNotification on the posting thread, any thread. Detach from any
// thread: no call begins afterwards, and it returns once no call runs on another
// thread (bounded; a call on the detaching thread itself is not waited for).
#pragma once

#include <QVariantMap>

#include <functional>
#include <string>

#include "core/QVNotification.h"
#include "services/HandlerGate.h"

class NotificationReceiverApple : public QVNotification {
 public:
  using Selector = std::function<void(const QVariantMap&)>;

  explicit NotificationReceiverApple(Selector selector);
  NotificationReceiverApple(const NotificationReceiverApple&) = delete;
  NotificationReceiverApple& operator=(const NotificationReceiverApple&) = delete;

  void OnNotification(const std::string& name, Map& info) override;
  // False when a call still ran on another thread after |waitMs|.
  bool Detach(int waitMs);

 private:
  const Selector m_Selector;
  HandlerGate m_Gate;
};
