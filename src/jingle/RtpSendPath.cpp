/*
 * Joins the relay thread and the oRTP session, each of which needs the other's port. Open
 * therefore binds the relay, creates the session towards that port, and starts relaying only when
 * the session's own port is known. After a failed step, whatever was made stays until destruction.
 */
#include "jingle/RtpSendPath.h"

#include <ortp/ortp.h>

#include "jingle/OrtpRuntime.h"
#include "jingle/RtpRelayThread.h"

namespace qvjingle {

RtpSendPath::RtpSendPath() = default;

RtpSendPath::~RtpSendPath() {
  relay_.reset();
  OrtpRuntime::DestroySession(session_);
}

bool RtpSendPath::Open(std::unique_ptr<RtpRelayThread> relay, uint16_t port) {
  relay_ = std::move(relay);
  if (!relay_->Bind(port)) return false;
  session_ = OrtpRuntime::CreateSendSession(relay_->port());
  if (!session_) return false;
  session_port_ = OrtpRuntime::LocalPort(session_);
  return relay_->StartRelay(session_port_);
}

int32_t RtpSendPath::Send(const char* data, int32_t length, uint32_t time_stamp) {
  if (!session_ || length < 0) return 0;
  return rtp_session_send_with_ts(session_, reinterpret_cast<const uint8_t*>(data), length, time_stamp);
}

uint16_t RtpSendPath::relay_port() const { return relay_ ? relay_->port() : 0; }

}  // namespace qvjingle
