// The sending side's relay of a sound or video channel: a thread whose UDP socket,
// bound to 127.0.0.1, receives what the channel's oRTP send session sends and hands
// each datagram of 1 to 2048 bytes to the channel's network interface (the RTP
// transport channel). Datagrams from any other address or port are dropped
// (counted, logged once), as are empty and larger ones.
//
// Life: Bind (the relay port must be known before the oRTP session is made), then
// Start with the oRTP session's local port. The destructor stops and joins the thread
// before the socket goes.
//
// Threading: Bind and Start on the creating thread before the relay runs; the socket
// is read on the relay thread; the counters from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/AsyncSocket.h"
#include "base/MessageHandler.h"
#include "base/Sigslot.h"
#include "base/Thread.h"

namespace qvjingle {

class MediaChannel;

class RtpRelayThread : public talk_base::Thread,
                       public talk_base::MessageHandler,
                       public sigslot::has_slots<> {
 public:
  // The largest datagram the relay forwards.
  static constexpr size_t kMaxDatagram = 2048;

  RtpRelayThread(MediaChannel* channel, const std::string& name);
  ~RtpRelayThread() override;

  // Binds the relay socket to 127.0.0.1:|port| (0: a port the system gives). False
  // (logged) when the port cannot be bound.
  bool Bind(uint16_t port);
  // The bound port; 0 before Bind.
  uint16_t port() const { return port_; }
  // Starts relaying datagrams that come from 127.0.0.1:|source_port|.
  bool StartRelay(uint16_t source_port);

  // Nothing: the relay works from its socket's events.
  void OnMessage(talk_base::Message* msg) override {}

  uint64_t forwarded() const { return forwarded_.load(); }
  uint64_t refused() const { return refused_.load(); }

 private:
  void OnReadEvent(talk_base::AsyncSocket* socket);

  MediaChannel* const channel_;
  std::unique_ptr<talk_base::AsyncSocket> socket_;
  uint16_t port_ = 0;
  uint16_t source_port_ = 0;
  std::vector<char> buffer_;  // relay thread
  std::atomic<uint64_t> forwarded_{0};
  std::atomic<uint64_t> refused_{0};
  std::atomic<bool> refusal_logged_{false};
};

}  // namespace qvjingle
