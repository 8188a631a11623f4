// A socket that reports readiness through signals instead of blocking.
//
// Threading: the signals are emitted on the thread that runs the socket server's
// Wait (the thread whose queue owns the server); connect handlers there.
#pragma once

#include "base/Sigslot.h"
#include "base/Socket.h"

namespace talk_base {

class AsyncSocket : public Socket {
 public:
  AsyncSocket() = default;
  ~AsyncSocket() override = default;

  AsyncSocket* Accept(SocketAddress* paddr) override = 0;

  // Data can be read, or (for a listening socket) a connection can be accepted.
  sigslot::signal1<AsyncSocket*> SignalReadEvent;
  // Send can take data again after it failed with a blocking error.
  sigslot::signal1<AsyncSocket*> SignalWriteEvent;
  // A connect in progress has completed.
  sigslot::signal1<AsyncSocket*> SignalConnectEvent;
  // The connection is closed (by the peer, or a connect failed), with the error.
  sigslot::signal2<AsyncSocket*, int> SignalCloseEvent;
};

}  // namespace talk_base
