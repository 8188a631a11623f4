// Statuses cross the facade and the flows' events as plain numbers. A number
// outside a status's table must read as no status at all, never as a neighbour
// that a handler acts on (a cast alone would keep 2 as a dongle-flow status that
// no flow sets, and -1 or 6 as values a switch silently drops or matches).
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "app/DongleFlowStatus.h"
#include "app/OVCStatus.h"
#include "app/ScanStatus.h"
#include "app/WifiPairingStatus.h"

namespace {

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

TEST(StatusNumbersTest, NumbersOutsideTheTablesReadAsUnknown) {
  for (const int32_t n : {kMin, -2, -1, 4, kMax}) {
    EXPECT_EQ(ConnectStatusOf(n), OVCConnectStatus::kUnknown) << n;
  }
  for (const int32_t n : {kMin, -1, 6, kMax}) {
    EXPECT_EQ(FeatureStatusOf(n), OVCFeatureStatus::kUnknown) << n;
    EXPECT_EQ(ScanStatusOf(n), ScanStatus::kUnknown) << n;
  }
  for (const int32_t n : {kMin, -1, 2, kMax}) {
    EXPECT_EQ(ControlModeOf(n), OVCControlMode::kUnknown) << n;
  }
  // 2 is the gap in the flow's table; 11 is one past its end.
  for (const int32_t n : {kMin, -1, 2, 11, kMax}) {
    EXPECT_EQ(DongleFlowStatusOf(n), DongleFlowStatus::kUnknown) << n;
  }
  // Failure codes are 0 and -95..-100; -94, -101 and positive numbers are not.
  for (const int32_t n : {kMin, -101, -94, -1, 1, kMax}) {
    EXPECT_EQ(DongleFlowExceptionOf(n), DongleFlowException::kUnknown) << n;
  }
  for (const int32_t n : {kMin, -1, 8, kMax}) {
    EXPECT_EQ(WifiPairingStatusOf(n), WifiPairingStatus::kUnknown) << n;
  }
}

TEST(StatusNumbersTest, TableEdgesKeepTheirValue) {
  EXPECT_EQ(ConnectStatusOf(3), OVCConnectStatus::kLoggingOut);
  EXPECT_EQ(FeatureStatusOf(0), OVCFeatureStatus::kBeforeFirstLogin);
  EXPECT_EQ(FeatureStatusOf(5), OVCFeatureStatus::kIdle);
  EXPECT_EQ(ControlModeOf(1), OVCControlMode::kConferenceControl);
  EXPECT_EQ(DongleFlowStatusOf(1), DongleFlowStatus::kBound);
  EXPECT_EQ(DongleFlowStatusOf(3), DongleFlowStatus::kWifiSearching);
  EXPECT_EQ(DongleFlowStatusOf(10), DongleFlowStatus::kException);
  EXPECT_EQ(DongleFlowExceptionOf(-95), DongleFlowException::kNoWifiPower);
  EXPECT_EQ(DongleFlowExceptionOf(-100), DongleFlowException::kDongleRemoved);
  EXPECT_EQ(ScanStatusOf(5), ScanStatus::kProbingStopped);
  EXPECT_EQ(WifiPairingStatusOf(7), WifiPairingStatus::kAutoPlaying);
}

}  // namespace
