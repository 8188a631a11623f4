// The sending side of a sound or video relay channel: its relay thread, bound first
// to 127.0.0.1 (the oRTP session sends to its port), and the oRTP send session,
// whose local port is the only source the relay forwards.
//
// Threading: Open and destruction on the owning thread; Send on the writer's
// thread; the accessors from any thread after Open.
#pragma once

#include <cstdint>
#include <memory>

struct _RtpSession;

namespace qvjingle {

class RtpRelayThread;

class RtpSendPath {
 public:
  RtpSendPath();
  // The relay ends before the session it listens to.
  ~RtpSendPath();
  RtpSendPath(const RtpSendPath&) = delete;
  RtpSendPath& operator=(const RtpSendPath&) = delete;

  // Takes |relay|, binds it to |port| (0: one the system gives), makes the send
  // session and starts relaying. False (logged) when a port cannot be bound.
  bool Open(std::unique_ptr<RtpRelayThread> relay, uint16_t port);
  // oRTP's result of sending |data| as one packet with |time_stamp| (the bytes sent,
  // header included, or -1); 0 before Open.
  int32_t Send(const char* data, int32_t length, uint32_t time_stamp);

  const RtpRelayThread* relay() const { return relay_.get(); }
  uint16_t relay_port() const;
  uint16_t session_port() const { return session_port_; }

 private:
  std::unique_ptr<RtpRelayThread> relay_;
  _RtpSession* session_ = nullptr;
  uint16_t session_port_ = 0;
};

}  // namespace qvjingle
