/*
 * Builds the dongle's command reports as bytes, without sending them or keeping state. LedReports
 * turns a label into its code, picks the codes and states of the action and has LedReport fill
 * each report; GetCheckSum writes the last byte, so it has to run after the other bytes are set.
 */
#include "pairing/DongleHidReport.h"

#include <QHash>
#include <QLatin1String>

namespace {

// Built once; looked up exactly.
const QHash<QString, int>& LedTable() {
  static const QHash<QString, int> table = {
      {QStringLiteral("None"), -1},   {QStringLiteral("ClientA"), 3}, {QStringLiteral("ClientB"), 4},
      {QStringLiteral("ClientC"), 1}, {QStringLiteral("ClientD"), 2}, {QStringLiteral("Host"), 5},
      {QStringLiteral("Ring"), 6},
  };
  return table;
}

// The LED state parameter: 0x08 with states 2 and 3.
DongleHidReport::Bytes LedReport(int code, uint8_t state, uint8_t mask) {
  // Zeroed first, so the check byte counts as 0 in its own sum. Code 5, state 2 and mask 0 give 02
  // 05 02 08 00 00 00 with check 0x11; state 1 gives 02 05 01 00 00 00 00 with check 0x08.
  DongleHidReport::Bytes bytes{};
  bytes[0] = DongleHidReport::kLedCommand;
  bytes[1] = static_cast<uint8_t>(code);  // -1 goes out as 0xFF
  bytes[2] = state;
  bytes[3] = state >= 2 ? 0x08 : 0x00;
  DongleHidReport::GetCheckSum(bytes.data(), bytes.size(), mask);
  return bytes;
}

constexpr int kRingCode = 6;
constexpr int kNoneOffCode = 7;

}  // namespace

void DongleHidReport::GetCheckSum(uint8_t* buf, size_t len, uint8_t mask) {
  if (buf == nullptr || len == 0) return;
  uint8_t sum = 0;
  for (size_t i = 0; i < len; ++i) sum = static_cast<uint8_t>(sum + buf[i]);
  buf[len - 1] = static_cast<uint8_t>(sum ^ mask);
}

int DongleHidReport::LedRoleCode(const QString& label) { return LedTable().value(label, 0); }

QString DongleHidReport::GetRoleString(int code) {
  switch (code) {
    case 1:
      return QStringLiteral("ClientA");
    case 2:
      return QStringLiteral("ClientD");
    case 3:
      return QStringLiteral("ClientC");
    case 4:
      return QStringLiteral("ClientB");
    case 5:
      return QStringLiteral("Host");
    default:
      return QStringLiteral("None");
  }
}

std::vector<DongleHidReport::Bytes> DongleHidReport::LedReports(const QString& label, int act,
                                                                uint8_t mask) {
  const int code = LedRoleCode(label);
  switch (act) {
    case 0:
      return {LedReport(code, 2, mask), LedReport(code, 1, mask)};
    case 1: {
      // Case is ignored here but not in the table: "none" has code 0 there, yet still goes out as
      // 7.
      const bool none = label.compare(QLatin1String("None"), Qt::CaseInsensitive) == 0;
      return {LedReport(none ? kNoneOffCode : code, 0, mask)};
    }
    case 2:
      return {LedReport(code, 2, mask), LedReport(kRingCode, 1, mask)};
    case 3:
      return {LedReport(kRingCode, 0, mask)};
    case 4: {
      // For "None" the two reports carry different codes: 7 with state 0, then 0xFF with state 3.
      std::vector<Bytes> reports = LedReports(label, 1, mask);
      reports.push_back(LedReport(code, 3, mask));
      return reports;
    }
    case 5:
      return {LedReport(code, 2, mask)};
    default:
      return {};
  }
}

DongleHidReport::Bytes DongleHidReport::GetRoleReport(uint8_t mask) {
  Bytes bytes{};
  bytes[0] = kGetRoleCommand;
  GetCheckSum(bytes.data(), bytes.size(), mask);
  return bytes;
}

DongleHidReport::Bytes DongleHidReport::WifiOnReport() { return Bytes{0x00, 0x01, 0xFF, 0, 0, 0, 0, 0}; }
