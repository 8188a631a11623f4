// oRTP for the sound and video relays: the library initialised once per process, its
// scheduler started once (before the first receiving session is scheduled), and the
// two kinds of session the relays use, both bound to 127.0.0.1 only:
//
// - A send session (send-only): bound to 127.0.0.1 on a port the system gives (else
//   oRTP would bind 0.0.0.0 when the remote address is set), connected to the
//   sending relay socket. Packets leave from its local port, which the relay checks.
// - A receive session (receive-only, scheduled, not blocking): bound to 127.0.0.1 on
//   the given port (0: one the system gives), connected to the receiving relay
//   socket before the first packet, so the kernel drops datagrams from anyone else.
//   Symmetric RTP off, fixed jitter compensation of 15 ms, payload type 0, receive
//   buffer 2048 bytes, an SSRC change resets the session.
//
// Both: SO_REUSEADDR and SO_REUSEPORT off (a second session on a fixed port fails
// instead of sharing it), RTCP off (its socket is bound on a port the system gives;
// nothing is sent to port + 1).
//
// oRTP's log lines go to the process log (its messages at verbose severity).
//
// Threading: every call is safe from any thread. A session is used by one thread at
// a time; the scheduler runs on oRTP's own thread for the rest of the process.
#pragma once

#include <cstdint>

struct _RtpSession;
struct _SessionSet;

namespace qvjingle {

class OrtpRuntime {
 public:
  // ortp_init, once per process.
  static void Init();
  // Init, then the scheduler, once per process.
  static void StartScheduler();
  static bool SchedulerStarted();

  // Null (logged) when a socket cannot be bound or connected.
  static _RtpSession* CreateSendSession(uint16_t relay_port);
  // Starts the scheduler first. Null (logged) when |port| cannot be bound or the
  // relay address not set.
  static _RtpSession* CreateReceiveSession(uint16_t port, uint16_t relay_port);
  // Null-safe.
  static void DestroySession(_RtpSession* session);
  // The local RTP port of a session.
  static uint16_t LocalPort(const _RtpSession* session);
};

}  // namespace qvjingle
