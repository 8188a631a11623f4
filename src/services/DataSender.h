// Writer of one connection's data packets and reporter of their completions.
//
// Results of Send: the payload length when the packet was written, 0 for an empty
// payload or a failed write, -1 when refused (see DataService.h).
#pragma once

#include "base/Sigslot.h"

class DataService;
class QVDataHandler;
class QVStream;

namespace talk_base {
class Thread;
}

class DataSender {
 public:
  virtual ~DataSender() = default;

  virtual bool SetService(DataService* service) = 0;
  // Where completions are posted. Base: ignored.
  virtual void SetThread(talk_base::Thread* /*thread*/) {}
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual bool AttachStream(QVStream* stream) = 0;
  virtual int Send(unsigned ticket, unsigned destinationTicket, const unsigned char* data,
                   unsigned length, QVDataHandler* handler, unsigned exchangeId) = 0;
  // Keeps the waiting completions of |ticket| from being reported; returns how many.
  virtual int CancelNotifications(unsigned ticket) = 0;

  // Emitted with the sender when its stream closes.
  sigslot::signal1<void*> SignalClosed;
};
