// The pairing dongle's HID protocol as bytes: the 8-byte command reports (LED,
// get role, Wi-Fi on), their check byte and the two role tables.
//
// Command report:
//   byte 0     command (0x02 LED, 0x85 get role); also the report id, so the
//              whole 8 bytes go out when it is not 0
//   bytes 1-6  command data
//   byte 7     check: (sum of bytes 0..6) mod 256, XOR the dongle's check mask
// Wi-Fi on is 00 01 FF 00 00 00 00 00: report id 0, no check byte.
//
// Button report (input, button interface): byte 0 = 4 marks a button; byte 2 is
// the client index, a code of the read-back table.
//
// Role tables (both used as they stand; "ClientA" and "ClientC" differ):
//   label     LED code (label -> code)       read-back code (code -> label)
//   "None"    -1 (0xFF); 7 in LED action 1    any code other than 1..5
//   "ClientA" 3                               1
//   "ClientB" 4                               4
//   "ClientC" 1                               3
//   "ClientD" 2                               2
//   "Host"    5                               5
//   "Ring"    6                               none
//
// Threading: pure functions, safe from any thread.
#pragma once

#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

class DongleHidReport {
 public:
  static constexpr uint16_t kVendorId = 0xFFFF;
  static constexpr uint16_t kProductId = 0x0001;
  static constexpr uint16_t kCommandUsagePage = 0xFF01;
  static constexpr uint16_t kButtonUsagePage = 0xFF00;
  static constexpr size_t kSize = 8;
  static constexpr uint8_t kLedCommand = 0x02;
  static constexpr uint8_t kGetRoleCommand = 0x85;
  // The button report and the fewest bytes of it that carry the client index.
  static constexpr size_t kButtonReportSize = 4;
  static constexpr size_t kButtonMinBytes = 3;
  static constexpr uint8_t kButtonEvent = 4;

  using Bytes = std::array<uint8_t, kSize>;

  // Sets buf[len - 1] to (sum of the |len| bytes mod 256) XOR |mask|; the last
  // byte is 0 when the commands call it, so this sums the bytes before it.
  // Nothing for |len| 0.
  static void GetCheckSum(uint8_t* buf, size_t len, uint8_t mask);

  // The LED table: the label's code, looked up exactly (case counts); 0 for a
  // label outside it.
  static int LedRoleCode(const QString& label);
  // The read-back table: "None" for any code outside 1..5.
  static QString GetRoleString(int code);

  // The reports of LED action |act| for |label|, in the order they are sent, each
  // with its check byte; empty for an action outside 0..5.
  static std::vector<Bytes> LedReports(const QString& label, int act, uint8_t mask);
  static Bytes GetRoleReport(uint8_t mask);
  static Bytes WifiOnReport();
};
