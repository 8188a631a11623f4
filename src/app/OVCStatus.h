// The server object's statuses, shared by the joiner object and the windows. They
// cross the facade as plain numbers (the status properties and the [sender, old,
// new] event arguments); read them through the *Of functions, which turn a number
// outside the table into kUnknown, equal to no status.
#pragma once

#include <cstdint>

enum class OVCConnectStatus : int32_t {
  kUnknown = -1,
  kConnected = 0,
  kIdle = 1,
  kConnecting = 2,
  kLoggingOut = 3,
};

// Also the feature status of a joiner object.
enum class OVCFeatureStatus : int32_t {
  kUnknown = -1,
  kBeforeFirstLogin = 0,
  kStarting = 1,
  kRunning = 2,
  kSuspended = 3,
  kStopping = 4,
  kIdle = 5,
};

enum class OVCControlMode : int32_t {
  kUnknown = -1,
  kNormal = 0,
  kConferenceControl = 1,
};

constexpr OVCConnectStatus ConnectStatusOf(int32_t number) {
  return number >= 0 && number <= 3 ? static_cast<OVCConnectStatus>(number) : OVCConnectStatus::kUnknown;
}

constexpr OVCFeatureStatus FeatureStatusOf(int32_t number) {
  return number >= 0 && number <= 5 ? static_cast<OVCFeatureStatus>(number) : OVCFeatureStatus::kUnknown;
}

constexpr OVCControlMode ControlModeOf(int32_t number) {
  return number >= 0 && number <= 1 ? static_cast<OVCControlMode>(number) : OVCControlMode::kUnknown;
}
