// The process-wide relay of data packets between connections that joined one data
// exchange. The conference host creates it and gives it the worker thread that it
// shares with the message-exchange manager; every exchange operation and every
// observer call runs on that thread. Create, join, leave, the bounds and the
// departure of services: see QVExchangeManagerBase.
//
// Deliver copies the payload and posts it; false when the packet was dropped (no
// worker thread, or the relay queue is full).
//
// Ownership: owns its exchanges. GetDataExchangeManager answers the live manager,
// null when none exists.
//
// Threading: as QVExchangeManagerBase.
#pragma once

#include <memory>

#include "services/QVDataExchange.h"
#include "services/QVExchangeManagerBase.h"

class DataService;

class QVDataExchangeManager : public QVExchangeManagerBase<DataService, QVDataExchange> {
 public:
  QVDataExchangeManager();
  ~QVDataExchangeManager() override;

  bool Deliver(DataService* from, unsigned exchangeId, unsigned destinationTicket,
               const unsigned char* data, unsigned length);

 protected:
  std::unique_ptr<QVDataExchange> MakeExchange(unsigned kind) override;
  void ExecuteDeliver(talk_base::MessageData* data) override;
};

QVDataExchangeManager* GetDataExchangeManager();
