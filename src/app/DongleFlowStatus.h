// The pairing flows' status and failure codes. The dongle pairing flow and the
// Wi-Fi discovery flow (which uses 0, 3, 4, 5, 9 and 10) keep them as numbers in
// FlowStatus and Exception and raise FlowStatusChanged with [flow, old, new];
// read them through DongleFlowStatusOf and DongleFlowExceptionOf, which turn a
// number outside the table into kUnknown, equal to no status.
#pragma once

#include <cstdint>

enum class DongleFlowStatus : int32_t {
  kUnknown = -1,
  kCreated = 0,
  kBound = 1,
  // 2 is never used.
  kWifiSearching = 3,
  kWifiConnecting = 4,
  kWifiConnected = 5,
  kServerDiscovering = 6,
  kServerConnecting = 7,
  kServerConnected = 8,
  kStandby = 9,
  kException = 10,
};

enum class DongleFlowException : int32_t {
  kUnknown = -1,
  kNone = 0,  // also: the user stopped waiting for the receiver
  kNoWifiPower = -95,
  kLoginFailed = -96,
  kNotDiscovered = -97,
  kWifiChangeFailed = -98,
  kApNotFound = -99,
  kDongleRemoved = -100,
};

constexpr DongleFlowStatus DongleFlowStatusOf(int32_t number) {
  return number >= 0 && number <= 10 && number != 2 ? static_cast<DongleFlowStatus>(number)
                                                    : DongleFlowStatus::kUnknown;
}

constexpr DongleFlowException DongleFlowExceptionOf(int32_t number) {
  return number == 0 || (number >= -100 && number <= -95) ? static_cast<DongleFlowException>(number)
                                                           : DongleFlowException::kUnknown;
}
