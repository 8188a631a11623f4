// The Wi-Fi pairing window's device/AP list, built from its three sources: the
// saved pairings under a "Saved" title, then the receivers found on the current
// network and the access points around under one "Device/AP Around You" title.
// Within each group the names that contain the search text (case-sensitive) come
// first; each part is sorted by SortData. A found receiver named exactly like an
// access point is listed only as that access point (only the first such receiver:
// access points taken in the list's order, receivers in arrival order).
//
// Threading: pure functions; any thread.
#pragma once

#include <QMap>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

#include "pairing/TableViewEntity.h"
#include "pairing/WifiPairingDataStore.h"

class BelongingsRecordApple;

namespace qvui {

inline constexpr char kSavedTitle[] = "Saved";
inline constexpr char kAroundTitle[] = "Device/AP Around You";

// Orders |rows| by their names upper-cased, compared code point by code point,
// ascending; rows of equal names keep their order.
void SortData(std::vector<TableViewEntity>* rows);

// The discovered record that an access point hides (see above); null when none.
std::shared_ptr<BelongingsRecordApple> WiFiDataSubtractedDeviceData(
    const std::vector<std::shared_ptr<BelongingsRecordApple>>& discovered,
    const QMap<QString, QString>& accessPoints);

// The rows in display order. |logOtherWifi|: log "Other-WiFi(AP)" between the two
// access-point groups (as the Wi-Fi data handler does).
std::vector<TableViewEntity> BuildDeviceAndAPList(
    const WifiPairingDataStore::SavedDevices& saved,
    const std::vector<std::shared_ptr<BelongingsRecordApple>>& discovered,
    const QMap<QString, QString>& accessPoints, const std::optional<QString>& searchAPName,
    bool logOtherWifi = false);

}  // namespace qvui
