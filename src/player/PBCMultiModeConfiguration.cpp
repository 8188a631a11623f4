/*
 * Keeps four multi-mode settings (output file name, two broadcast flags, video frame rate) in one
 * process-wide property store that notifications update. Updates and GetProperty take the same
 * recursive lock; the typed getters read through GetProperty and convert their own copy after the
 * lock is released. A value of the wrong type yields a fallback instead of an exception.
 */
#include "player/PBCMultiModeConfiguration.h"

#include "core/NumBaseException.h"
#include "player/QVFeatureBulletinBoardConfiguration.h"

namespace {

// The destructor removes exactly these keys, so the list must match the constructor's AddProperty
// calls.
constexpr const char* kMultiModeKeys[] = {
    kVRAdapterOutputFileNameKey,
    kVRAdapterBroadcastKey,
    kVRAdapterBroadcastBackupKey,
    QV_Feature_Video_FPS,
};

// Built during static initialisation, so a post before the first connect reaches it.
[[maybe_unused]] PBCMultiModeConfiguration* const g_MultiModeConfiguration =
    PBCMultiModeConfiguration::GetInstance();

}  // namespace

PBCMultiModeConfiguration::PBCMultiModeConfiguration(NotificationManager* manager)
    : QVConfigurable(manager) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  AddProperty(kVRAdapterOutputFileNameKey, QVObj(""));
  AddProperty(kVRAdapterBroadcastKey, QVObj(false));
  AddProperty(kVRAdapterBroadcastBackupKey, QVObj(false));
  AddProperty(QV_Feature_Video_FPS, QVObj(kNoFrameRate));
}

PBCMultiModeConfiguration::~PBCMultiModeConfiguration() {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  for (const char* key : kMultiModeKeys) RemoveProperty(key);
}

// The function-local static is built once, on the first call, even when threads race for it.
PBCMultiModeConfiguration* PBCMultiModeConfiguration::GetInstance() {
  static PBCMultiModeConfiguration instance;
  return &instance;
}

void PBCMultiModeConfiguration::OnNotification(const std::string& name, Map& info) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  QVConfigurable::OnNotification(name, info);
}

QVObj PBCMultiModeConfiguration::GetProperty(const std::string& key) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  return QVConfigurable::GetProperty(key);
}

// No conversion is tried: a number or flag stored here reads as an empty string, just like the
// default.
std::string PBCMultiModeConfiguration::GetString(const std::string& key) {
  QVObj value = GetProperty(key);
  return value.GetType() == OT_STR ? std::string(value.ToCString()) : std::string();
}

bool PBCMultiModeConfiguration::GetBool(const std::string& key) {
  QVObj value = GetProperty(key);
  try {
    return value.ToBool();
  } catch (const NumBaseException&) {
    return false;
  }
}

// kNoFrameRate is both the initial value and the conversion fallback, so callers can't tell unset
// from unusable.
int32_t PBCMultiModeConfiguration::GetVideoFPS() {
  QVObj value = GetProperty(QV_Feature_Video_FPS);
  try {
    return value.ToInt32();
  } catch (const NumBaseException&) {
    return kNoFrameRate;
  }
}
