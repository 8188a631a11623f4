// The receiving side's relay of a sound or video channel: a UDP socket bound to
// 127.0.0.1 on a port the system gives, from which each RTP packet that the
// transport delivers goes on to the channel's oRTP receive session at
// 127.0.0.1:<its port>. The oRTP session is connected to this socket's address, so
// it takes packets from nobody else.
//
// Threading: Bind on the creating thread; Forward from one thread at a time (the
// worker).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/PhysicalSocketServer.h"
#include "base/Socket.h"

namespace qvjingle {

class RtpRelaySocket {
 public:
  RtpRelaySocket();
  ~RtpRelaySocket();
  RtpRelaySocket(const RtpRelaySocket&) = delete;
  RtpRelaySocket& operator=(const RtpRelaySocket&) = delete;

  // False (logged) when no socket can be bound.
  bool Bind();
  uint16_t port() const { return port_; }
  // Sends |data| to 127.0.0.1:|target_port|; false when it did not leave whole.
  bool Forward(const char* data, size_t length, uint16_t target_port);

 private:
  talk_base::PhysicalSocketServer server_;
  std::unique_ptr<talk_base::Socket> socket_;
  uint16_t port_ = 0;
};

}  // namespace qvjingle
