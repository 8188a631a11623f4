// A message exchange: joins the command services of connections of this process so
// that a "DeliverMessage" one joint's peer addresses to the exchange is relayed to
// another joint (see QVMessageDeliverer).
//
// Ids: a process-wide counter of message exchanges (apart from data exchanges),
// 1 first; they travel as 32 bits ("ReceiverID", "SenderID").
//
// Threading: as QVExchangeBase (worker thread, observers guarded).
#pragma once

#include <string>

#include "services/QVExchangeBase.h"

class CommandService;

class QVMessageExchange : public QVExchangeBase<CommandService, 0xFFFFFFFFu> {
 public:
  static constexpr const char* kLogName = "Message exchange";

  QVMessageExchange();
  ~QVMessageExchange() override;

  // True while every joint is present.
  virtual bool IsComplete();
  // Relays a delivered message (MsgID and Base64 payload, passed on untouched)
  // from the joint |from| to the other joint; false when dropped or not written.
  virtual bool Deliver(CommandService* from, const std::string& msgId,
                       const std::string& payload) = 0;
};
