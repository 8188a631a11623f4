/*
 * Bind opens a loopback UDP socket on a system-chosen port, and Forward sends each packet from it
 * as one datagram, so Bind must succeed first.
 */
#include "jingle/RtpRelaySocket.h"

#include <sys/socket.h>

#include "base/Logging.h"

namespace qvjingle {

namespace {

constexpr char kRelaySocketIp[] = "127.0.0.1";

}  // namespace

RtpRelaySocket::RtpRelaySocket() = default;

RtpRelaySocket::~RtpRelaySocket() { socket_.reset(); }

bool RtpRelaySocket::Bind() {
  socket_.reset(server_.CreateSocket(SOCK_DGRAM));
  if (!socket_ || socket_->Bind(talk_base::SocketAddress(kRelaySocketIp, 0)) != 0) {
    LOG(LS_ERROR) << "RTP relay: cannot bind a socket on " << kRelaySocketIp;
    socket_.reset();
    return false;
  }
  port_ = socket_->GetLocalAddress().port();
  return port_ != 0;
}

bool RtpRelaySocket::Forward(const char* data, size_t length, uint16_t target_port) {
  if (!socket_) return false;
  const int sent = socket_->SendTo(data, length, talk_base::SocketAddress(kRelaySocketIp, target_port));
  // The sign is tested before the cast, since a negative result would turn into a huge unsigned
  // length.
  return sent >= 0 && static_cast<size_t>(sent) == length;
}

}  // namespace qvjingle
