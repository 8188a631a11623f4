/*
 * Passes each service report on to a selector, converting the map first because the service's map
 * does not outlive the call.
 */
#include "pairing/wifi/WlanObserver.h"

#include <utility>

#include "app/QVObjConversion.h"

WlanObserver::WlanObserver(TwoObjectSelector selector, bool deleteAfterCall)
    : selector_(std::move(selector)), deleteAfterCall_(deleteAfterCall) {}

void WlanObserver::OnNetworkChanged(int event, Map* map) {
  QVariant dictionary;
  if (map != nullptr) dictionary = NSDictionaryFromQVObjMap(*map);
  if (selector_) selector_(QVariant(event), dictionary);
  // Must stay last: no member may be touched after it.
  if (deleteAfterCall_) delete this;
}
