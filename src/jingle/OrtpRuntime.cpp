/*
 * Starts oRTP once per process and makes the loopback sessions the relays use. Both factories
 * initialise the library themselves, so callers need no set-up call. They share one binding
 * helper, then set the remote address last, and destroy the half-made session on a failure. A
 * session returned belongs to the caller, who gives it back through DestroySession.
 */
#include "jingle/OrtpRuntime.h"

#include <ortp/ortp.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "base/Logging.h"

namespace qvjingle {

namespace {

constexpr char kOrtpLoopbackIp[] = "127.0.0.1";
// The domain oRTP logs under (its header's macro names bctoolbox's).
constexpr char kOrtpLogDomain[] = "ortp";
constexpr int kOrtpPayloadType = 0;
constexpr int kOrtpJitterCompensationMs = 15;
constexpr int kOrtpReceiveBufferBytes = 2048;

std::once_flag g_ortp_init_once;
std::once_flag g_ortp_scheduler_once;
std::atomic<bool> g_ortp_scheduler_started{false};

// Levels are bits, so they are tested with masks, the most severe first; whatever is neither
// error, fatal nor warning becomes verbose.
void OrtpLogToProcessLog(const char* /*domain*/, OrtpLogLevel level, const char* fmt, va_list args) {
  talk_base::LoggingSeverity severity = talk_base::LS_VERBOSE;
  if (level & (ORTP_ERROR | ORTP_FATAL)) {
    severity = talk_base::LS_ERROR;
  } else if (level & ORTP_WARNING) {
    severity = talk_base::LS_WARNING;
  }
  // Checked before formatting, so a line the log would drop costs no vsnprintf. Longer lines are
  // cut to 511 characters.
  if (!talk_base::LogMessage::Loggable(severity)) return;
  char line[512];
  std::vsnprintf(line, sizeof(line), fmt, args);
  LOG_V(severity) << "oRTP: " << line;
}

// oRTP's "ssrc_changed" signal: a new source starts the session afresh.
void ResetOrtpSessionOnSsrcChange(RtpSession* session, void*, void*, void*) { rtp_session_reset(session); }

// The options every relay session shares; false when the local address cannot be
// bound.
bool BindOrtpSessionToLoopback(RtpSession* session, int port) {
  // The reuse flag must be set before the local address, because the sockets are created and bound
  // by that call. Port 0 is passed on as -1, oRTP's value for a port picked by the system.
  rtp_session_set_reuseaddr(session, FALSE);
  rtp_session_enable_rtcp(session, FALSE);
  // RTCP's socket goes to a port the system gives: nothing binds or hears port + 1.
  if (rtp_session_set_local_addr(session, kOrtpLoopbackIp, port == 0 ? -1 : port, -1) != 0) return false;
  // Has to precede rtp_session_set_remote_addr in the callers: that call connects the socket only
  // when this mode is on.
  rtp_session_set_connected_mode(session, TRUE);
  rtp_session_set_payload_type(session, kOrtpPayloadType);
  return true;
}

}  // namespace

void OrtpRuntime::Init() {
  // Threads that arrive during the first call wait until it is done. The handler is installed
  // before ortp_init so that lines logged by the initialisation itself reach the process log.
  std::call_once(g_ortp_init_once, [] {
    ortp_set_log_handler(&OrtpLogToProcessLog);
    ortp_init();
    ortp_set_log_level_mask(kOrtpLogDomain, ORTP_MESSAGE | ORTP_WARNING | ORTP_ERROR | ORTP_FATAL);
  });
}

void OrtpRuntime::StartScheduler() {
  Init();
  std::call_once(g_ortp_scheduler_once, [] {
    ortp_scheduler_init();
    // Set after the scheduler is up, so SchedulerStarted answers true only from then on, and can
    // be asked without starting anything.
    g_ortp_scheduler_started.store(true);
    LOG(LS_INFO) << "oRTP scheduler started";
  });
}

bool OrtpRuntime::SchedulerStarted() { return g_ortp_scheduler_started.load(); }

_RtpSession* OrtpRuntime::CreateSendSession(uint16_t relay_port) {
  Init();
  RtpSession* session = rtp_session_new(RTP_SESSION_SENDONLY);
  if (!session) return nullptr;
  if (!BindOrtpSessionToLoopback(session, 0)) {
    LOG(LS_ERROR) << "RTP send session: cannot bind " << kOrtpLoopbackIp;
    rtp_session_destroy(session);
    return nullptr;
  }
  if (rtp_session_set_remote_addr(session, kOrtpLoopbackIp, relay_port) != 0) {
    LOG(LS_ERROR) << "RTP send session: cannot reach the relay at " << kOrtpLoopbackIp << ":" << relay_port;
    rtp_session_destroy(session);
    return nullptr;
  }
  return session;
}

_RtpSession* OrtpRuntime::CreateReceiveSession(uint16_t port, uint16_t relay_port) {
  // Scheduled mode needs the scheduler before the session joins it.
  StartScheduler();
  RtpSession* session = rtp_session_new(RTP_SESSION_RECVONLY);
  if (!session) return nullptr;
  if (!BindOrtpSessionToLoopback(session, port)) {
    LOG(LS_ERROR) << "RTP receive session: cannot bind " << kOrtpLoopbackIp << ":" << port;
    rtp_session_destroy(session);
    return nullptr;
  }
  rtp_session_set_scheduling_mode(session, TRUE);
  // A read returns null at once when no packet is due. ORtpReceiverThread relies on this to end
  // its inner loop, and does its waiting on the session set instead.
  rtp_session_set_blocking_mode(session, FALSE);
  rtp_session_set_symmetric_rtp(session, FALSE);
  rtp_session_enable_adaptive_jitter_compensation(session, FALSE);
  rtp_session_set_jitter_compensation(session, kOrtpJitterCompensationMs);
  rtp_session_signal_connect(session, "ssrc_changed", &ResetOrtpSessionOnSsrcChange, nullptr);
  rtp_session_set_recv_buf_size(session, kOrtpReceiveBufferBytes);
  // Connected to the relay socket: the kernel drops every other sender.
  if (rtp_session_set_remote_addr(session, kOrtpLoopbackIp, relay_port) != 0) {
    LOG(LS_ERROR) << "RTP receive session: cannot connect to the relay at " << kOrtpLoopbackIp << ":"
                  << relay_port;
    rtp_session_destroy(session);
    return nullptr;
  }
  return session;
}

void OrtpRuntime::DestroySession(_RtpSession* session) {
  if (session) rtp_session_destroy(session);
}

uint16_t OrtpRuntime::LocalPort(const _RtpSession* session) {
  // A null session counts as -1, and whatever lies outside 1 to 65535 becomes 0, so 0 means no
  // usable port.
  const int port = session ? rtp_session_get_local_port(session) : -1;
  return port > 0 && port <= 0xFFFF ? static_cast<uint16_t>(port) : 0;
}

}  // namespace qvjingle
