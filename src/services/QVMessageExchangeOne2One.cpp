/*
 * Passes a message on to the joint opposite its sender, adding this exchange's id so that the
 * partner's return can address the exchange.
 */
#include "services/QVMessageExchangeOne2One.h"

#include "services/CommandService.h"

QVMessageExchangeOne2One::QVMessageExchangeOne2One() = default;

QVMessageExchangeOne2One::~QVMessageExchangeOne2One() = default;

bool QVMessageExchangeOne2One::Deliver(CommandService* from, const std::string& msgId,
                                       const std::string& payload) {
  CommandService* target = Target(from);
  if (target == nullptr) return false;
  return target->DeliverMessage(msgId, payload, m_Id);
}
