// A data exchange of exactly two joints: a packet from one joint goes to the other
// (joint rules in QVExchangeOne2One).
//
// Threading: as QVDataExchange (worker thread only).
#pragma once

#include "services/QVDataExchange.h"
#include "services/QVExchangeOne2One.h"

class QVDataExchangeOne2One : public QVExchangeOne2One<QVDataExchange, DataService> {
 public:
  QVDataExchangeOne2One();
  ~QVDataExchangeOne2One() override;

  // Writes the payload to the partner's connection for |destinationTicket| with
  // exchange id 0; false when |from| is no joint, there is no partner or the write
  // failed.
  bool Deliver(DataService* from, unsigned destinationTicket, const unsigned char* data,
               unsigned length) override;
};
