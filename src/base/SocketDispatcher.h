// The asynchronous form of PhysicalSocket: registered with its PhysicalSocketServer,
// which polls it and turns readiness into the AsyncSocket signals.
//
// Threading: the signals are emitted on the thread that runs the server's Wait. A
// slot may close or delete the socket; later events of the same pass are dropped.
// Delete the socket before its server.
#pragma once

#include <cstdint>

#include "base/Dispatcher.h"
#include "base/PhysicalSocket.h"

namespace talk_base {

class SocketDispatcher : public Dispatcher, public PhysicalSocket {
 public:
  explicit SocketDispatcher(PhysicalSocketServer* ss);
  // Takes |fd| (a connected or accepted descriptor); call Initialize next.
  SocketDispatcher(int fd, PhysicalSocketServer* ss);
  ~SocketDispatcher() override;

  // Registers with the server. True when there is a descriptor.
  bool Initialize();
  bool Create(int type) override;
  // Unregisters, then closes the descriptor.
  int Close() override;

  uint32_t GetRequestedEvents() override;
  void OnPreEvent(uint32_t ff) override;
  // In this order: connect, accept (as the read signal), read, write, close; each
  // clears its bit from the requested events before its signal.
  void OnEvent(uint32_t ff, int err) override;
  int GetDescriptor() override;
  bool IsDescriptorClosed() override;

 private:
  // Points at a flag of the OnEvent in progress, which the destructor sets.
  bool* destroyed_ = nullptr;
};

}  // namespace talk_base
