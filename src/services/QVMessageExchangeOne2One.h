// A message exchange of exactly two joints: a message from one joint goes to the
// other (joint rules in QVExchangeOne2One: a third join is refused, a non-joint's
// message is dropped).
//
// Threading: as QVMessageExchange (worker thread only).
#pragma once

#include "services/QVExchangeOne2One.h"
#include "services/QVMessageExchange.h"

class QVMessageExchangeOne2One : public QVExchangeOne2One<QVMessageExchange, CommandService> {
 public:
  QVMessageExchangeOne2One();
  ~QVMessageExchangeOne2One() override;

  // Writes the message to the partner's connection (CommandService::DeliverMessage
  // with this exchange's id); false when |from| is no joint, there is no partner
  // or the write failed.
  bool Deliver(CommandService* from, const std::string& msgId,
               const std::string& payload) override;
};
