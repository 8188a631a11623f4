/*
 * Relays a packet by writing it directly to the service that the base picks for the sender.
 */
#include "services/QVDataExchangeOne2One.h"

#include "services/DataService.h"

QVDataExchangeOne2One::QVDataExchangeOne2One() = default;

QVDataExchangeOne2One::~QVDataExchangeOne2One() = default;

bool QVDataExchangeOne2One::Deliver(DataService* from, unsigned destinationTicket,
                                    const unsigned char* data, unsigned length) {
  DataService* target = Target(from);
  // Without a target the packet is dropped, not kept.
  if (target == nullptr) return false;
  return target->SendDirect(destinationTicket, data, length, m_Id);
}
