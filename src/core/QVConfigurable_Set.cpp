/*
 * Holds settings as untyped pointers tagged with a kind, and replaces them when their key is
 * posted. The tag decides how data is built, read and freed, so kind and pointer must always
 * match. Each entry owns its data and has one observer registration, both given up together on
 * removal or destruction.
 */
#include "core/QVConfigurable_Set.h"

QVConfigurable_Set::QVConfigurable_Set(NotificationManager* manager) : manager_(manager) {}

QVConfigurable_Set::~QVConfigurable_Set() {
  for (const auto& [key, entry] : entries_) {
    manager_->RemoveObserver(key, this);
    FreeData(entry);
  }
}

// Deletes through the real type, since deleting a void pointer would run no destructor. The entry
// keeps its old pointer, so the caller must replace or erase it next.
void QVConfigurable_Set::FreeData(const Entry& entry) {
  if (entry.kind == kSingleValue) {
    delete static_cast<QVObj*>(entry.data);
  } else {
    delete static_cast<Map*>(entry.data);
  }
}

void QVConfigurable_Set::OnNotification(const std::string& name, Map& info) {
  auto it = entries_.find(name);
  if (it == entries_.end()) return;
  Entry& entry = it->second;
  // The new data is built before the old is freed: |info| may be the old set.
  void* fresh = nullptr;
  if (entry.kind == kSingleValue) {
    fresh = new QVObj(info["VALUE"]);
  } else {
    fresh = new Map(info);
  }
  FreeData(entry);
  entry.data = fresh;
  // Both receive the entry's own data rather than a copy, so changes made through the pointer stay
  // in the setting.
  OnConfigChanged(name, fresh);
  SignalConfigChanged.emit(name, fresh);
}

bool QVConfigurable_Set::AddProperty(const std::string& key, const QVObj& value) {
  // Checked before anything is allocated, as a refused emplace would leak the new data.
  if (entries_.count(key)) return false;
  entries_.emplace(key, Entry{kSingleValue, new QVObj(value)});
  manager_->AddObserver(key, this);
  return true;
}

bool QVConfigurable_Set::AddOptionSet(const std::string& key, const Map& options) {
  if (entries_.count(key)) return false;
  entries_.emplace(key, Entry{kOptionSet, new Map(options)});
  manager_->AddObserver(key, this);
  return true;
}

void QVConfigurable_Set::RemoveProperty(const std::string& key) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return;
  // An Entry has no destructor, so erasing alone would not free its data.
  FreeData(it->second);
  entries_.erase(it);
  manager_->RemoveObserver(key, this);
}

QVConfigurable_Set::Entries* QVConfigurable_Set::GetProperties() { return &entries_; }

QVObj QVConfigurable_Set::GetProperty(const std::string& key) {
  auto it = entries_.find(key);
  // The kind is tested before the cast below, which would otherwise read a Map as a QVObj.
  if (it == entries_.end() || it->second.kind != kSingleValue) throw ConfigException();
  return *static_cast<QVObj*>(it->second.data);
}

Map* QVConfigurable_Set::GetOptionSet(const std::string& key) {
  auto it = entries_.find(key);
  if (it == entries_.end() || it->second.kind != kOptionSet) throw ConfigException();
  return static_cast<Map*>(it->second.data);
}

void QVConfigurable_Set::OnConfigChanged(const std::string& key, void* data) {}
