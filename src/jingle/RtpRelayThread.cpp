/*
 * Moves datagrams from a loopback UDP socket to the channel's SendPacketToNetwork, on this
 * object's own thread. The socket belongs to this thread's socket server, so its read events
 * arrive here once the thread runs. StartRelay sets the accepted source port and connects the
 * handler before starting the thread, so the handler never sees them unset.
 */
#include "jingle/RtpRelayThread.h"

#include <sys/socket.h>

#include "base/Check.h"
#include "base/Logging.h"
#include "base/SocketServer.h"
#include "jingle/MediaChannel.h"

namespace qvjingle {

namespace {

constexpr char kRelayThreadIp[] = "127.0.0.1";
// Datagrams read per read event: the rest wait for the next pass of the server.
constexpr int kRelayReadsPerEvent = 64;

}  // namespace

// The spare byte reveals oversize datagrams: a read is cut to the buffer, so one of 3000 bytes
// shows up as 2049 and is refused instead of passing as a truncated 2048.
RtpRelayThread::RtpRelayThread(MediaChannel* channel, const std::string& name)
    : channel_(channel), buffer_(kMaxDatagram + 1) {
  SetName(name, nullptr);
}

RtpRelayThread::~RtpRelayThread() {
  // The thread reads the socket: it ends before the socket goes.
  Stop();
  socket_.reset();
}

bool RtpRelayThread::Bind(uint16_t port) {
  socket_.reset(socketserver()->CreateAsyncSocket(SOCK_DGRAM));
  if (!socket_) {
    LOG(LS_ERROR) << "RTP relay: no UDP socket";
    return false;
  }
  if (socket_->Bind(talk_base::SocketAddress(kRelayThreadIp, port)) != 0) {
    LOG(LS_ERROR) << "RTP relay: cannot bind " << kRelayThreadIp << ":" << port << ": "
                  << talk_base::ErrnoText(socket_->GetError());
    socket_.reset();
    return false;
  }
  // Read back from the socket, because a request for port 0 leaves the choice to the system.
  port_ = socket_->GetLocalAddress().port();
  return port_ != 0;
}

bool RtpRelayThread::StartRelay(uint16_t source_port) {
  if (!socket_) return false;
  source_port_ = source_port;
  socket_->SignalReadEvent.connect(sigc::mem_fun(*this, &RtpRelayThread::OnReadEvent));
  return Start();
}

void RtpRelayThread::OnReadEvent(talk_base::AsyncSocket* socket) {
  QV_DCHECK_MSG(IsOwnThread(), "RTP relay read off its thread");
  const talk_base::SocketAddress source_address(kRelayThreadIp, source_port_);
  for (int i = 0; i < kRelayReadsPerEvent; ++i) {
    talk_base::SocketAddress from;
    const int n = socket->RecvFrom(buffer_.data(), buffer_.size(), &from);
    // A negative result, whether the queue is empty or the read failed, ends this event.
    if (n < 0) return;
    // An empty datagram is legal in UDP and does not mean the queue is drained, so it is counted
    // as refused and the loop goes on.
    if (from != source_address || n == 0 || static_cast<size_t>(n) > kMaxDatagram) {
      refused_.fetch_add(1);
      if (!refusal_logged_.exchange(true)) {
        LOG(LS_WARNING) << "RTP relay " << port_ << ": dropping a datagram of " << n << " bytes from "
                        << from.ToString() << " (only " << source_address.ToString()
                        << " is relayed; logged once)";
      }
      continue;
    }
    channel_->SendPacketToNetwork(buffer_.data(), static_cast<size_t>(n));
    forwarded_.fetch_add(1);
  }
}

}  // namespace qvjingle
