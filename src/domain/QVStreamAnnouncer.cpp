/*
 * Creates announcers through the facility registry and keeps one process-wide copy of their
 * settings behind a mutex. Get returns a copy and Set replaces the whole value, so a reader sees
 * no half-made update.
 */
#include "domain/QVStreamAnnouncer.h"

#include <atomic>
#include <mutex>

#include "base/Logging.h"
#include "core/FacilityRegistry.h"

namespace {

std::mutex& AnnouncerSettingsMutex() {
  static std::mutex mutex;
  return mutex;
}

QVStreamAnnouncerSettings& AnnouncerSettingsStore() {
  static QVStreamAnnouncerSettings settings;
  return settings;
}

}  // namespace

QVStreamAnnouncer* QVStreamAnnouncer::Create() {
  // The cast is unchecked: the factory under this name must produce a QVStreamAnnouncer.
  auto* announcer =
      static_cast<QVStreamAnnouncer*>(DefaultFacilityRegistry()->CreateFacility(kFacilityName));
  if (announcer == nullptr) {
    static std::atomic<bool> logged{false};
    // exchange lets one thread log, even when several fail together.
    if (!logged.exchange(true)) {
      LOG(LS_INFO) << "No stream announcer registered under \"" << kFacilityName
                   << "\": streams are not announced";
    }
  }
  return announcer;
}

QVStreamAnnouncerSettings QVStreamAnnouncerSettings::Get() {
  std::lock_guard<std::mutex> lock(AnnouncerSettingsMutex());
  return AnnouncerSettingsStore();
}

void QVStreamAnnouncerSettings::Set(const QVStreamAnnouncerSettings& settings) {
  std::lock_guard<std::mutex> lock(AnnouncerSettingsMutex());
  AnnouncerSettingsStore() = settings;
}
