// Sets configuration keys the way the settings do (a notification under the key
// with {"VALUE": value}), and puts a key's old value back at scope end.
#pragma once

#include <string>

#include "core/Map.h"
#include "core/NotificationManager.h"
#include "core/QVConfigurable.h"
#include "core/QVObj.h"

namespace qvtest {

inline void PostSetting(const std::string& key, const QVObj& value) {
  Map info;
  info["VALUE"] = value;
  DefaultNotificationManager()->PostNotification(key, info);
}

class ScopedSetting {
 public:
  // |config| holds the key (its value now is what comes back).
  ScopedSetting(QVConfigurable* config, const std::string& key, const QVObj& value)
      : key_(key), old_(config->GetProperty(key)) {
    PostSetting(key_, value);
  }
  ~ScopedSetting() { PostSetting(key_, old_); }
  ScopedSetting(const ScopedSetting&) = delete;
  ScopedSetting& operator=(const ScopedSetting&) = delete;

 private:
  const std::string key_;
  const QVObj old_;
};

}  // namespace qvtest
