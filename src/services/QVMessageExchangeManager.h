// The process-wide relay of delivered messages between connections that joined one
// message exchange. The conference host creates it with the data-exchange manager
// and gives both one worker thread; every exchange operation, every relay write and
// every observer call runs on that thread. Create, join, leave, their bounds and
// the departure of services: see QVExchangeManagerBase.
//
// Deliver posts the message and returns at once; false when it was dropped (no
// worker thread, or the relay queue is full). On the worker an unknown exchange id
// is logged and the message dropped; a relay write to a stalled joint holds the
// worker for at most the command write bound (10 s).
//
// Ownership: owns its exchanges. GetMessageExchangeManager answers the live
// manager, null when none exists.
//
// Threading: as QVExchangeManagerBase.
#pragma once

#include <memory>
#include <string>

#include "services/QVExchangeManagerBase.h"
#include "services/QVMessageExchange.h"

class CommandService;

class QVMessageExchangeManager
    : public QVExchangeManagerBase<CommandService, QVMessageExchange> {
 public:
  QVMessageExchangeManager();
  ~QVMessageExchangeManager() override;

  bool Deliver(CommandService* from, unsigned exchangeId, const std::string& msgId,
               const std::string& payload);

 protected:
  std::unique_ptr<QVMessageExchange> MakeExchange(unsigned kind) override;
  void ExecuteDeliver(talk_base::MessageData* data) override;
};

QVMessageExchangeManager* GetMessageExchangeManager();
