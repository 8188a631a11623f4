// Base of the camera's and the microphone's reader configurations: one text key
// naming the device to use (default "", the system's default device), kept under
// a lock for readers on any thread, and the one live reader that listens to it.
// Posting the key with {"VALUE": text} changes it (a value that is not text reads
// as ""); the change is forwarded to the listener. The destructor removes the key.
//
// The listener is set, called and cleared under listener_mutex_: a reader that has
// cleared itself is never called again, and a reader clears the listener only
// while it names that reader, so an older reader's end leaves a newer listener in
// place.
//
// Threading: changes run on the posting thread; every call is safe from any thread.
#pragma once

#include <mutex>
#include <string>

#include "core/QVConfigurable.h"

// What a reader answers to a change of its configuration.
class CamSourceListener {
 public:
  virtual ~CamSourceListener() = default;
  virtual void OnConfigChanged(const std::string& key, QVObj& value) = 0;
};

class CamSourceConfig : public QVConfigurable {
 public:
  CamSourceConfig(std::string key, NotificationManager* manager);
  ~CamSourceConfig() override;

  const std::string& key() const { return key_; }
  // The configured device name.
  std::string Source();

  // Makes |listener| the one listener, replacing any other.
  void SetListener(CamSourceListener* listener);
  // Clears the listener only when it is |listener|; waits for a change being
  // forwarded to it to return.
  void ClearListener(CamSourceListener* listener);
  CamSourceListener* GetListener();

  void OnConfigChanged(const std::string& key, QVObj& value) override;

 private:
  const std::string key_;
  std::mutex value_mutex_;
  std::string source_;  // guarded by value_mutex_
  std::mutex listener_mutex_;
  CamSourceListener* listener_ = nullptr;  // guarded by listener_mutex_
};
