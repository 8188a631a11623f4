/*
 * Keeps a map of settings in step with posted notifications. AddProperty pairs each new key with
 * an observer registration, which RemoveProperty or the destructor takes back.
 */
#include "core/QVConfigurable.h"

QVConfigurable::QVConfigurable(NotificationManager* manager) : manager_(manager) {}

QVConfigurable::~QVConfigurable() {
  // Keys that GetProperty added are not observed; removing them finds nothing.
  for (const auto& entry : properties_) manager_->RemoveObserver(entry.first, this);
}

void QVConfigurable::OnNotification(const std::string& name, Map& info) {
  auto it = properties_.find(name);
  if (it == properties_.end()) return;
  // The hook and the slots share this local copy, so a change the hook makes reaches the slots but
  // not the stored value.
  QVObj value = info["VALUE"];
  it->second = value;
  OnConfigChanged(name, value);
  SignalConfigChanged.emit(name, value);
}

bool QVConfigurable::AddProperty(const std::string& key, const QVObj& value) {
  // Returning here keeps an existing key from being observed twice.
  if (!properties_.emplace(key, value).second) return false;
  manager_->AddObserver(key, this);
  return true;
}

void QVConfigurable::RemoveProperty(const std::string& key) {
  if (properties_.erase(key) == 0) return;
  manager_->RemoveObserver(key, this);
}

Map* QVConfigurable::GetProperties() { return &properties_; }

QVObj QVConfigurable::GetProperty(const std::string& key) { return properties_[key]; }

void QVConfigurable::OnConfigChanged(const std::string& key, QVObj& value) {}
