/*
 * Adds the status to the info map and hands the converted dictionary to the selector.
 */
#include "app/ConferenceObserverApple.h"

#include <utility>

#include "app/QVObjConversion.h"
#include "core/QVObj.h"

ConferenceObserverApple::ConferenceObserverApple(Selector selector)
    : m_Selector(std::move(selector)) {}

void ConferenceObserverApple::OnConferenceStatusChanged(int status, Map& info) {
  // The map is the caller's own, so an existing "Status" entry is overwritten and the caller sees
  // the change.
  info["Status"] = QVObj(static_cast<uint32_t>(status));
  if (m_Selector) m_Selector(QVariant(NSDictionaryFromQVObjMap(info)));
}
