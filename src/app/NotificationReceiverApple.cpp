/*
 * Forwards a posted notification to the selector through the gate, which Detach closes.
 */
#include "app/NotificationReceiverApple.h"

#include <utility>

#include "app/QVObjConversion.h"

NotificationReceiverApple::NotificationReceiverApple(Selector selector,
                                                     std::weak_ptr<const void> target)
    : m_Selector(std::move(selector)), m_Gate(std::move(target)) {}

void NotificationReceiverApple::OnNotification(const std::string&, Map& info) {
  if (!m_Selector) return;
  // The selector gets a converted dictionary by const reference, so nothing is written back to
  // info.
  m_Gate.Run([&] { m_Selector(NSDictionaryFromQVObjMap(info)); });
}

bool NotificationReceiverApple::Detach(int waitMs) { return m_Gate.Close(waitMs); }
