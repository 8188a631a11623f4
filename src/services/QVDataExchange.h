// A data exchange: joins the data services of connections of this process so that
// packets one joint's peer addresses to the exchange are relayed to another joint.
//
// Ids wrap within 1..65535, since an id travels as 16 bits (see QVExchangeBase).
//
// Threading: as QVExchangeBase (worker thread, observers guarded).
#pragma once

#include "services/QVExchangeBase.h"

class DataService;

class QVDataExchange : public QVExchangeBase<DataService, 0xFFFF> {
 public:
  static constexpr const char* kLogName = "Data exchange";

  QVDataExchange();
  ~QVDataExchange() override;

  virtual bool IsReady();
  // Relays a packet from the joint |from| to the other joint's peer.
  virtual bool Deliver(DataService* from, unsigned destinationTicket, const unsigned char* data,
                       unsigned length) = 0;
};
