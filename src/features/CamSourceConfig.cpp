/*
 * Keeps one text setting and passes its changes to a single listener. A posted change is stored
 * first and forwarded second, each step under its own lock.
 */
#include "features/CamSourceConfig.h"

#include <utility>

CamSourceConfig::CamSourceConfig(std::string key, NotificationManager* manager)
    : QVConfigurable(manager), key_(std::move(key)) {
  AddProperty(key_, QVObj(""));
}

CamSourceConfig::~CamSourceConfig() { RemoveProperty(key_); }

std::string CamSourceConfig::Source() {
  std::lock_guard<std::mutex> lock(value_mutex_);
  return source_;
}

void CamSourceConfig::SetListener(CamSourceListener* listener) {
  std::lock_guard<std::mutex> lock(listener_mutex_);
  listener_ = listener;
}

void CamSourceConfig::ClearListener(CamSourceListener* listener) {
  std::lock_guard<std::mutex> lock(listener_mutex_);
  if (listener_ == listener) listener_ = nullptr;
}

CamSourceListener* CamSourceConfig::GetListener() {
  std::lock_guard<std::mutex> lock(listener_mutex_);
  return listener_;
}

void CamSourceConfig::OnConfigChanged(const std::string& key, QVObj& value) {
  if (key != key_) return;
  {
    std::lock_guard<std::mutex> lock(value_mutex_);
    source_ = value.GetType() == OT_STR ? value.ToCString() : "";
  }
  // The value lock is already released, so the listener may call Source() from its handler. It
  // must not call SetListener, ClearListener or GetListener there: this mutex is held during the
  // call and is not recursive.
  std::lock_guard<std::mutex> lock(listener_mutex_);
  if (listener_ != nullptr) listener_->OnConfigChanged(key, value);
}
