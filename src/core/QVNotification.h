// The observer interface of the NotificationManager.
#pragma once

#include <string>

#include "core/QVObj.h"

class QVNotification {
 public:
  virtual ~QVNotification() = default;

  // Called on the posting thread with no manager lock held. |info| is the poster's
  // map: an observer may read it with the index operator (which adds missing names
  // as nil) or change it, and the observers called after it see those changes.
  virtual void OnNotification(const std::string& name, Map& info) {}
};
