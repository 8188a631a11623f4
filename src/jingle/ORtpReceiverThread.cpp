/*
 * Receives video payloads on a thread of its own. Open makes the session and its set, starts the
 * thread and posts one message; handling that message is the whole receive loop, which ends when
 * Shutdown raises the stop flag.
 */
#include "jingle/ORtpReceiverThread.h"

#include <ortp/ortp.h>

#include <algorithm>

#include "base/Check.h"
#include "jingle/OrtpRuntime.h"
#include "jingle/VideoMediaChannel.h"

namespace qvjingle {

// A step below 1 ms is raised to 1, so the wait in ReceivePass has a positive timeout.
ORtpReceiverThread::ORtpReceiverThread(VideoMediaChannel* channel, uint16_t port, uint16_t relay_port,
                                       int select_step_ms, uint32_t time_stamp_step)
    : channel_(channel),
      requested_port_(port),
      relay_port_(relay_port),
      select_step_ms_(std::max(select_step_ms, 1)),
      time_stamp_step_(time_stamp_step) {
  SetName(kThreadName, nullptr);
}

ORtpReceiverThread::~ORtpReceiverThread() { Shutdown(); }

bool ORtpReceiverThread::Open() {
  session_ = OrtpRuntime::CreateReceiveSession(requested_port_, relay_port_);
  if (!session_) return false;
  port_ = OrtpRuntime::LocalPort(session_);
  session_set_ = session_set_new();
  // On failure the session and its set stay allocated; Shutdown, run at the latest by the
  // destructor, frees them.
  if (!Start()) return false;
  Post(this);
  return true;
}

// The destructor calls this again after an explicit Shutdown, hence the pointers reset to null.
// The stop flag is not lowered again, so the object cannot receive a second time.
void ORtpReceiverThread::Shutdown() {
  stop_.store(true);
  // The loop leaves oRTP's wait within one step; the session goes only after that.
  Stop();
  OrtpRuntime::DestroySession(session_);
  session_ = nullptr;
  if (session_set_) session_set_destroy(session_set_);
  session_set_ = nullptr;
}

void ORtpReceiverThread::OnMessage(talk_base::Message* /*msg*/) {
  QV_DCHECK_MSG(IsOwnThread(), "video receive loop off its thread");
  while (!stop_.load()) ReceivePass();
}

void ORtpReceiverThread::ReceivePass() {
  // The select call leaves only the ready sessions in the set, so it is filled anew for each pass.
  session_set_init(session_set_);
  session_set_set(session_set_, session_);
  // Split into seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
  timeval step{select_step_ms_ / 1000, (select_step_ms_ % 1000) * 1000};
  if (session_set_timedselect(session_set_, nullptr, nullptr, &step) <= 0 ||
      !session_set_is_set(session_set_, session_)) {
    return;
  }
  // One stamp serves the whole inner loop, which drains what is due for it until oRTP returns
  // null. With a step of 8 the passes ask for 0, 8, 16; a wait that times out does not advance the
  // stamp.
  const uint32_t time_stamp = time_stamp_.load();
  while (!stop_.load()) {
    mblk_t* packet = rtp_session_recvm_with_ts(session_, time_stamp);
    if (!packet) break;
    unsigned char* payload = nullptr;
    const int length = rtp_get_payload(packet, &payload);
    if (length > 0) channel_->OnRtpPayload(reinterpret_cast<const char*>(payload), static_cast<size_t>(length));
    // The payload points into the packet, so it is valid only until here; the channel must copy
    // what it keeps.
    freemsg(packet);
  }
  time_stamp_.store(time_stamp + time_stamp_step_);
}

}  // namespace qvjingle
