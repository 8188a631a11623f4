/*
 * Keeps features in a map by name while callers refer to them by serial. Reserve creates an entry
 * without a feature, Install fills it, and Remove or TakeAll moves the feature out, so a serial
 * kept from earlier simply stops matching. Lookups that return features skip bare reservations.
 */
#include "conference/CSFeatureRegistry.h"

#include "player/QVPlayerFeature.h"

// Defined here, where QVPlayerFeature is a complete type, because destroying the map deletes the
// features it owns.
CSFeatureRegistry::~CSFeatureRegistry() = default;

CSFeatureRegistry::Serial CSFeatureRegistry::Reserve(const std::string& name) {
  if (name.empty()) return kNone;
  std::lock_guard<std::mutex> lock(lock_);
  auto [it, added] = entries_.try_emplace(name);
  if (!added) return kNone;
  // Serials count up from 1 and are not handed out again after a removal, so none equals kNone and
  // an old one cannot match a newer entry.
  it->second.serial = next_serial_++;
  return it->second.serial;
}

// The map is keyed by name, so a serial is found by a linear scan. The iterator is const, which is
// why callers that modify the entry go back through its key.
std::map<std::string, CSFeatureRegistry::Entry>::const_iterator CSFeatureRegistry::FindEntry(
    Serial serial) const {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->second.serial == serial) return it;
  }
  return entries_.end();
}

bool CSFeatureRegistry::Install(Serial serial, std::unique_ptr<QVPlayerFeature>& feature) {
  if (serial == kNone || feature == nullptr) return false;
  std::lock_guard<std::mutex> lock(lock_);
  auto it = FindEntry(serial);
  if (it == entries_.end() || it->second.feature != nullptr) return false;
  // The pointer is moved only once both checks have passed; on refusal the caller still owns the
  // feature.
  entries_.at(it->first).feature = std::move(feature);
  return true;
}

std::unique_ptr<QVPlayerFeature> CSFeatureRegistry::Remove(Serial serial) {
  if (serial == kNone) return nullptr;
  std::lock_guard<std::mutex> lock(lock_);
  auto it = FindEntry(serial);
  if (it == entries_.end()) return nullptr;
  std::unique_ptr<QVPlayerFeature> feature = std::move(entries_.at(it->first).feature);
  entries_.erase(it);
  return feature;
}

QVPlayerFeature* CSFeatureRegistry::Find(const std::string& name, Serial* serial) const {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = entries_.find(name);
  if (it == entries_.end() || it->second.feature == nullptr) return nullptr;
  if (serial != nullptr) *serial = it->second.serial;
  return it->second.feature.get();
}

QVPlayerFeature* CSFeatureRegistry::FindSerial(Serial serial, std::string* name) const {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = FindEntry(serial);
  if (it == entries_.end() || it->second.feature == nullptr) return nullptr;
  if (name != nullptr) *name = it->first;
  return it->second.feature.get();
}

CSFeatureRegistry::Serial CSFeatureRegistry::SerialOf(const QVPlayerFeature* feature,
                                                      std::string* name) const {
  // Needed because a reservation holds a null feature, which a null argument would otherwise
  // match.
  if (feature == nullptr) return kNone;
  std::lock_guard<std::mutex> lock(lock_);
  for (const auto& [key, entry] : entries_) {
    if (entry.feature.get() != feature) continue;
    if (name != nullptr) *name = key;
    return entry.serial;
  }
  return kNone;
}

bool CSFeatureRegistry::Has(const std::string& name) const {
  std::lock_guard<std::mutex> lock(lock_);
  return entries_.count(name) != 0;
}

std::vector<QVPlayerFeature*> CSFeatureRegistry::Running() const {
  std::lock_guard<std::mutex> lock(lock_);
  std::vector<QVPlayerFeature*> running;
  for (const auto& [key, entry] : entries_) {
    if (entry.feature != nullptr) running.push_back(entry.feature.get());
  }
  return running;
}

std::vector<std::unique_ptr<QVPlayerFeature>> CSFeatureRegistry::TakeAll() {
  std::map<std::string, Entry> taken;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Emptying the map in one step means an Install or lookup by an earlier serial finds nothing
    // from here on. Reservations vanish too and yield no feature.
    taken.swap(entries_);
  }
  std::vector<std::unique_ptr<QVPlayerFeature>> features;
  for (auto& [key, entry] : taken) {
    if (entry.feature != nullptr) features.push_back(std::move(entry.feature));
  }
  return features;
}

void CSFeatureRegistry::MarkDisplayed(Serial serial) {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = FindEntry(serial);
  // Works on a reservation as well, and the mark survives Install, which sets only the feature. An
  // unknown serial is ignored.
  if (it != entries_.end()) entries_.at(it->first).displayed = true;
}

bool CSFeatureRegistry::IsDisplayed(Serial serial) const {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = FindEntry(serial);
  return it != entries_.end() && it->second.displayed;
}
