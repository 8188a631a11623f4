/*
 * Turns saved pairings, found receivers and access points into one flat vector of title rows and
 * data rows, each carrying a type and a shared entity. BuildDeviceAndAPList makes the rows of one
 * source at a time and hands them to AppendGrouped, which splits them by the search text, has
 * SortData order both parts and moves them to the end of the list. Nothing is kept between calls,
 * so a changed source or search text needs a new build.
 */
#include "ui/WifiPairingListBuild.h"

#include <algorithm>
#include <utility>

#include "app/BelongingsRecordApple.h"
#include "base/Logging.h"
#include "pairing/DeviceSaveEntity.h"
#include "pairing/TitleEntity.h"
#include "pairing/WiFiEntity.h"

namespace qvui {

namespace {

TableViewEntity TitleRow(const char* title, const char* image) {
  auto entity = std::make_shared<TitleEntity>();
  entity->setName(QString::fromUtf8(title));
  entity->setImage(QString::fromUtf8(image));
  TableViewEntity row;
  row.setName(entity->Name());
  row.setType(TableViewEntity::kGroupTitle);
  row.setData(std::move(entity));
  return row;
}

// Appends |rows| whose names contain |search|, sorted, then the others, sorted.
void AppendGrouped(std::vector<TableViewEntity> rows, const std::optional<QString>& search, std::vector<TableViewEntity>* out,
                   const char* between = nullptr) {
  // Without a search text all rows land in the second part, giving one sorted run. With "Lab", the
  // names "beta", "Lab 2", "alpha" come out as "Lab 2", "alpha", "beta".
  std::vector<TableViewEntity> matching;
  std::vector<TableViewEntity> others;
  for (TableViewEntity& row : rows) {
    (search.has_value() && row.Name().contains(*search, Qt::CaseSensitive) ? matching : others).push_back(std::move(row));
  }
  SortData(&matching);
  SortData(&others);
  for (TableViewEntity& row : matching) out->push_back(std::move(row));
  if (between != nullptr) LOG(LS_INFO) << between;
  for (TableViewEntity& row : others) out->push_back(std::move(row));
}

}  // namespace

void SortData(std::vector<TableViewEntity>* rows) {
  // The keys are made once per row instead of at each comparison. UCS-4 joins surrogate pairs, so
  // U+1F600 sorts after U+FF21; as UTF-16 units it would start with D83D and sort before it.
  std::vector<std::pair<QList<uint>, TableViewEntity>> keyed;
  keyed.reserve(rows->size());
  // std::move is only a cast here: the key is computed from the name before the pair's constructor
  // takes the row's contents.
  for (TableViewEntity& row : *rows) keyed.emplace_back(row.Name().toUpper().toUcs4(), std::move(row));
  // Digits compare as characters, so "Room 10" comes before "Room 9". Stability keeps "Lab" and
  // "LAB", whose keys are equal, in their incoming order.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    return std::lexicographical_compare(a.first.begin(), a.first.end(), b.first.begin(), b.first.end());
  });
  rows->clear();
  for (auto& entry : keyed) rows->push_back(std::move(entry.second));
}

std::shared_ptr<BelongingsRecordApple> WiFiDataSubtractedDeviceData(
    const std::vector<std::shared_ptr<BelongingsRecordApple>>& discovered,
    const QMap<QString, QString>& accessPoints) {
  // QMap iterates in ascending key order, so the access points decide which match wins: with
  // receivers B, A and access points A, B the result is A's record. The name comparison is
  // case-sensitive.
  for (auto ap = accessPoints.cbegin(); ap != accessPoints.cend(); ++ap) {
    for (const std::shared_ptr<BelongingsRecordApple>& record : discovered) {
      if (record != nullptr && record->m_Name() == ap.key()) return record;
    }
  }
  return nullptr;
}

std::vector<TableViewEntity> BuildDeviceAndAPList(
    const WifiPairingDataStore::SavedDevices& saved,
    const std::vector<std::shared_ptr<BelongingsRecordApple>>& discovered,
    const QMap<QString, QString>& accessPoints, const std::optional<QString>& searchAPName,
    bool logOtherWifi) {
  std::vector<TableViewEntity> list;
  if (!saved.empty()) {
    list.push_back(TitleRow(kSavedTitle, TitleEntity::kSavedImage));
    std::vector<TableViewEntity> rows;
    // Each record must have at least five fields, read by position below. The key is not shown;
    // its order matters only between equal names, which SortData leaves as they came.
    for (const auto& [number, record] : saved) {
      auto entity = std::make_shared<DeviceSaveEntity>();
      entity->setDeviceName(record[0]);
      entity->setDeviceMAC(record[1]);
      entity->setWiFiName(record[2]);
      entity->setWiFiMac(record[3]);
      entity->setWiFiPwd(record[4]);
      TableViewEntity row;
      row.setName(record[0]);
      row.setType(TableViewEntity::kSavedPairing);
      row.setData(std::move(entity));
      rows.push_back(std::move(row));
    }
    AppendGrouped(std::move(rows), searchAPName, &list);
  }
  // Remembers that the shared title is already in the list, so the access points add it only when
  // there were no receivers.
  bool aroundTitle = false;
  if (!discovered.empty()) {
    list.push_back(TitleRow(kAroundTitle, TitleEntity::kAPImage));
    aroundTitle = true;
    const std::shared_ptr<BelongingsRecordApple> hidden = WiFiDataSubtractedDeviceData(discovered, accessPoints);
    std::vector<TableViewEntity> rows;
    for (const std::shared_ptr<BelongingsRecordApple>& record : discovered) {
      // Compares pointers, not names, so a second receiver record with the same name stays listed.
      // When nothing is hidden, the null value matches no record that passed the first test.
      if (record == nullptr || record == hidden) continue;
      TableViewEntity row;
      row.setName(record->m_Name());
      row.setType(TableViewEntity::kFoundReceiver);
      row.setData(record);
      rows.push_back(std::move(row));
    }
    AppendGrouped(std::move(rows), searchAPName, &list);
  }
  if (!accessPoints.isEmpty()) {
    if (!aroundTitle) list.push_back(TitleRow(kAroundTitle, TitleEntity::kAPImage));
    std::vector<TableViewEntity> rows;
    for (auto ap = accessPoints.cbegin(); ap != accessPoints.cend(); ++ap) {
      auto entity = std::make_shared<WiFiEntity>();
      entity->setWiFiName(ap.key());
      // Works on a copy because remove changes the string in place: "aa:bb:cc:dd:ee:ff" becomes
      // "aabbccddeeff".
      entity->setWiFiMac(QString(ap.value()).remove(QLatin1Char(':')));
      TableViewEntity row;
      row.setName(ap.key());
      row.setType(TableViewEntity::kAccessPoint);
      row.setData(std::move(entity));
      rows.push_back(std::move(row));
    }
    // Grouped apart from the receivers, so an access point that matches the search still comes
    // after receivers that do not.
    AppendGrouped(std::move(rows), searchAPName, &list, logOtherWifi ? "Other-WiFi(AP)" : nullptr);
  }
  return list;
}

}  // namespace qvui
