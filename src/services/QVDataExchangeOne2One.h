// A data exchange of exactly two joints: a packet from one joint goes to the other.
//
// Refusals: a third joint, or a service that is a joint already, cannot join; a
// packet from a service that is not a joint is dropped (an exchange id is easy to
// guess, and only joints may write into the partner's connection).
//
// Threading: as QVDataExchange (worker thread only).
#pragma once

#include <string>

#include "services/QVDataExchange.h"

class QVDataExchangeOne2One : public QVDataExchange {
 public:
  QVDataExchangeOne2One();
  ~QVDataExchangeOne2One() override;

  unsigned GetJointCount() override;
  bool Join(DataService* service, const std::string& jointName) override;
  bool Leave(DataService* service, const std::string& jointName) override;
  // Writes the payload to the partner's connection for |destinationTicket| with
  // exchange id 0; false when there is no partner or the write failed.
  bool Deliver(DataService* from, unsigned destinationTicket, const unsigned char* data,
               unsigned length) override;
  bool LeaveService(DataService* service) override;

 private:
  struct Joint {
    std::string name;
    DataService* service = nullptr;
  };

  Joint m_Joints[2];
  unsigned m_JointCount = 0;
};
