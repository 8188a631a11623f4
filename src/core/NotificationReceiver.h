// Observes notifications on behalf of an object that does not derive from
// QVNotification: forwards each notification to a member function of the owner.
// The receiver is registered like any observer and must outlive its registrations.
#pragma once

#include <string>

#include "core/QVNotification.h"

template <class Owner>
class NotificationReceiver : public QVNotification {
 public:
  using Handler = void (Owner::*)(const std::string& name, Map& info);

  NotificationReceiver(Owner* owner, Handler handler) : owner_(owner), handler_(handler) {}

  void OnNotification(const std::string& name, Map& info) override {
    (owner_->*handler_)(name, info);
  }

 private:
  Owner* owner_;
  Handler handler_;
};
