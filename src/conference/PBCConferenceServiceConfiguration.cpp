/*
 * Holds the conference's configurable properties in one process-wide object, each registered with
 * a default when that object is built. Notifications pass to the base class under the same lock
 * that guards reads, so a reader on another thread waits until a notification has been handled.
 * GetString builds on GetProperty and adds the type check.
 */
#include "conference/PBCConferenceServiceConfiguration.h"

#include "player/QVFeatureBulletinBoardConfiguration.h"

namespace {

// The product's built-in administrator passwords, kept as the keys' defaults.
constexpr char kDefaultMasterPassword[] = "lorvemax8675";
constexpr char kDefaultSecondPassword[] = "Melvorith";

// Must name the same keys as the constructor adds: the destructor removes by this list, so a key
// missing here would not be removed there.
constexpr const char* kConferenceKeys[] = {
    kVSTransmitterVRAdapterOutputFileName, QV_Feature_Video_FPS,
    kQVDesktopPreviewServiceName,          kQVConferenceAdminMasterPassword,
    kQVConferenceAdminSecondPassword,
};

// Built during static initialisation, so a post before the first login reaches it.
[[maybe_unused]] PBCConferenceServiceConfiguration* const g_ConferenceConfiguration =
    PBCConferenceServiceConfiguration::GetInstance();

}  // namespace

PBCConferenceServiceConfiguration::PBCConferenceServiceConfiguration(NotificationManager* manager)
    : QVConfigurable(manager) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  AddProperty(kVSTransmitterVRAdapterOutputFileName, QVObj(""));
  AddProperty(QV_Feature_Video_FPS, QVObj(kNoFrameRate));
  AddProperty(kQVDesktopPreviewServiceName, QVObj(kDefaultPreviewServiceName));
  AddProperty(kQVConferenceAdminMasterPassword, QVObj(kDefaultMasterPassword));
  AddProperty(kQVConferenceAdminSecondPassword, QVObj(kDefaultSecondPassword));
}

PBCConferenceServiceConfiguration::~PBCConferenceServiceConfiguration() {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  for (const char* key : kConferenceKeys) RemoveProperty(key);
}

PBCConferenceServiceConfiguration* PBCConferenceServiceConfiguration::GetInstance() {
  // Built on the first call, which the language lets only one thread do while others wait; later
  // calls return the same object.
  static PBCConferenceServiceConfiguration instance;
  return &instance;
}

void PBCConferenceServiceConfiguration::OnNotification(const std::string& name, Map& info) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  QVConfigurable::OnNotification(name, info);
}

QVObj PBCConferenceServiceConfiguration::GetProperty(const std::string& key) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  return QVConfigurable::GetProperty(key);
}

std::string PBCConferenceServiceConfiguration::GetString(const std::string& key) {
  QVObj value = GetProperty(key);
  // A value that is not a string gives an empty string, so callers cannot tell it from an empty
  // setting.
  return value.GetType() == OT_STR ? std::string(value.ToCString()) : std::string();
}
