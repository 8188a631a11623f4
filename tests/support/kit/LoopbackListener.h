// A TCP listener on 127.0.0.1 with an ephemeral port, for tests that need a peer
// endpoint to connect to (a fake receiver's reception port, the far end of a fake
// domain's authentication channel).
//
// Threading: Accept from one thread at a time; Close from any thread ends an Accept
// in progress.
#pragma once

#include <atomic>
#include <memory>

#include "base/SocketAddress.h"

namespace qvtest {

class SocketStream;

class LoopbackListener {
 public:
  // Binds 127.0.0.1:0 and listens; IsListening tells whether that worked.
  LoopbackListener();
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  bool IsListening() const { return fd_ >= 0; }
  int Port() const { return port_; }
  // 127.0.0.1 and the port.
  talk_base::SocketAddress Address() const;
  // The next connection, or null when none arrives within |timeout_ms| or the
  // listener is closed.
  std::unique_ptr<SocketStream> Accept(int timeout_ms);
  // Stops listening; later connections are refused.
  void Close();

 private:
  int fd_ = -1;
  int port_ = 0;
  const int wake_fd_;
  std::atomic<bool> closed_{false};
};

}  // namespace qvtest
