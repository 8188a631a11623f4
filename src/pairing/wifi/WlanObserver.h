// Hands the Wi-Fi service's reports to a flow's selector: the event as a number
// and the map as a new dictionary (an invalid QVariant for a null map),
// synchronously on the reporting thread. With |deleteAfterCall| it deletes itself
// after each call (so it must then be made with new).
//
// Threading: as the selector it calls.
#pragma once

#include "app/FacadeSelectors.h"
#include "pairing/wifi/QVWlanObserver.h"

class WlanObserver : public wifi::QVWlanObserver {
 public:
  explicit WlanObserver(TwoObjectSelector selector, bool deleteAfterCall = false);
  void OnNetworkChanged(int event, Map* map) override;

 private:
  TwoObjectSelector selector_;
  bool deleteAfterCall_;
};
