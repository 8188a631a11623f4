// One connection's data service: numbered tickets over the connection's data-send
// and data-receive channels. A send ticket names where outgoing packets go (the
// peer's receive ticket, and optionally a data exchange of the peer's process); a
// receive ticket names the handler of incoming packets.
//
// Widths: tickets and exchange ids travel as 16 bits, so every ticket, remote
// ticket and exchange id lies in 1..kMaxTicket (0 meaning none), and a payload
// holds at most kMaxPayload bytes. Calls with larger values are refused.
//
// Results: Send answers the payload length when the packet was written, 0 for an
// empty payload or a failed write (event 8 on the sending thread), -1 when refused
// (service not running, not a send ticket, payload too long, or no service thread
// to report the send on).
//
// Threading: every call may come from any thread; see DataServiceImp.h for where
// events arrive.
#pragma once

#include <cstddef>

class QVDataHandler;

namespace talk_base {
class Thread;
}

class DataService {
 public:
  static constexpr unsigned kMaxTicket = 0xFFFF;
  // The length field (16 bits) counts the 4 bytes of ticket and exchange id too.
  static constexpr unsigned kMaxPayload = 0xFFFF - 4;

  virtual ~DataService() = default;

  // A new send ticket addressed to its own number; 0 when no number is free.
  virtual unsigned OpenSendTicket(QVDataHandler* observer) = 0;
  // A new send ticket addressed to |remoteTicket| (0: its own number) within the
  // peer's exchange |exchangeId| (0: none); 0 when refused or no number is free.
  virtual unsigned OpenSendTicket(unsigned remoteTicket, QVDataHandler* observer,
                                  unsigned exchangeId) = 0;
  virtual bool SetRemoteTicket(unsigned ticket, unsigned remoteTicket) = 0;
  // Sends of the ticket still waiting for their completion are not reported.
  virtual void CloseSendTicket(unsigned ticket) = 0;
  virtual int Send(unsigned ticket, const unsigned char* data, unsigned length) = 0;
  // |requestedTicket| when free (and not 0), else a drawn number; 0 when none is free.
  virtual unsigned OpenReceiveTicket(unsigned requestedTicket, QVDataHandler* handler) = 0;
  virtual void CloseReceiveTicket(unsigned ticket) = 0;
  // Error observers hear (0, 8, null, 0, 0) on each data-receive channel failure.
  virtual bool AddErrorObserver(QVDataHandler* observer) = 0;
  virtual void RemoveErrorObserver(QVDataHandler* observer) = 0;
  // Whether a data-receive channel failure was reported already.
  virtual bool ErrorReported() const { return false; }
  virtual bool CanSend() = 0;
  virtual bool CanReceive() = 0;
  // The thread that sent events (4) are posted to; not owned, must outlive the
  // service or be replaced first.
  virtual void SetThread(talk_base::Thread* thread) = 0;
  // Writes one packet to |destinationTicket| with exchange id 0 (the relay of a data
  // exchange); no ticket, no event. True when the whole packet was written.
  virtual bool SendDirect(unsigned destinationTicket, const unsigned char* data,
                          unsigned length, unsigned exchangeId) = 0;
};
