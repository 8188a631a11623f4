// Reader of one connection's data-receive channel: hands each packet to its
// service's tickets or to the data exchange manager.
#pragma once

#include "base/Sigslot.h"

class DataServiceImp;
class QVStream;

class DataReceiver {
 public:
  virtual ~DataReceiver() = default;

  virtual bool SetService(DataServiceImp* service) = 0;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual bool AttachStream(QVStream* stream) = 0;

  // Emitted with the receiver when the channel fails (close, read error, malformed
  // frame).
  sigslot::signal1<void*> SignalClosed;
};
