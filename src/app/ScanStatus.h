// The "Status" of a scan report ("QV_Notification_Belongings_Scan_Status"), as
// BelongingsScanObserver::OnScanEvent hands it on. The report comes from the
// discovery domain as a number; ScanStatusOf turns one outside the table into
// kUnknown, equal to no status.
#pragma once

#include <cstdint>

enum class ScanStatus : int32_t {
  kUnknown = -1,
  kScanStart = 0,
  kScanRecord = 1,  // a record found or lost by the scan
  kScanStopped = 2,
  kProbingStart = 3,
  kProbeRecord = 4,  // a record found or lost by a probe
  kProbingStopped = 5,
};

constexpr ScanStatus ScanStatusOf(int32_t number) {
  return number >= 0 && number <= 5 ? static_cast<ScanStatus>(number) : ScanStatus::kUnknown;
}
