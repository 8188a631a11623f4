#include "app/NotificationReceiverApple.h"

#include <utility>

#include "app/QVObjConversion.h"

NotificationReceiverApple::NotificationReceiverApple(Selector selector)
    : m_Selector(std::move(selector)) {}

void NotificationReceiverApple::OnNotification(const std::string&, Map& info) {
  HandlerGate::Pass pass(m_Gate);
  if (!pass || !m_Selector) return;
  m_Selector(NSDictionaryFromQVObjMap(info));
}

bool NotificationReceiverApple::Detach(int waitMs) { return m_Gate.Close(waitMs); }
