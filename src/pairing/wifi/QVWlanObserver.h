// Receiver of the Wi-Fi service's reports.
//
// Threading: called on the thread that ran the scan or the notification.
#pragma once

#include "core/QVObj.h"

namespace wifi {

// Event numbers of OnNetworkChanged.
enum WlanEvent : int {
  kWlanListRebuilt = 1,   // map: every listed network's GUID to its BSSID
  kWlanStateChanged = 2,  // map: the network's key to nil
};

class QVWlanObserver {
 public:
  // |map| is the service's and lives for the call only (null: none).
  virtual void OnNetworkChanged(int event, Map* map) = 0;
  virtual ~QVWlanObserver() = default;
};

}  // namespace wifi
