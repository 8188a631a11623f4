// The receive thread of a receiving video channel: it owns the oRTP receive session
// (see OrtpRuntime.h) and hands every payload oRTP has for the current time stamp to
// the channel's OnRtpPayload; the time stamp grows by the step after each pass.
//
// Stop: Shutdown sets the stop flag and joins the thread, which leaves oRTP's wait
// within one select step (the options' rtpSelectStepMs); only then are the session
// and its set destroyed.
//
// Threading: Open, Shutdown and the destructor on the owning thread; the loop on the
// receive thread; the accessors from any thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/MessageHandler.h"
#include "base/Thread.h"

struct _RtpSession;
struct _SessionSet;

namespace qvjingle {

class VideoMediaChannel;

class ORtpReceiverThread : public talk_base::Thread, public talk_base::MessageHandler {
 public:
  static constexpr char kThreadName[] = "JingleVidRecv";
  static constexpr uint32_t kDefaultTimeStampStep = 8;

  // |port|: the session's local port (0: one the system gives); |relay_port|: the
  // relay socket the session takes packets from.
  ORtpReceiverThread(VideoMediaChannel* channel, uint16_t port, uint16_t relay_port,
                     int select_step_ms, uint32_t time_stamp_step = kDefaultTimeStampStep);
  ~ORtpReceiverThread() override;

  // Makes the session and starts the loop; false (logged) when the port cannot be
  // bound.
  bool Open();
  void Shutdown();

  // The session's local port; 0 before Open.
  uint16_t port() const { return port_; }
  uint32_t time_stamp() const { return time_stamp_.load(); }

  // The receive loop (posted to itself by Open).
  void OnMessage(talk_base::Message* msg) override;

 private:
  void ReceivePass();

  VideoMediaChannel* const channel_;
  const uint16_t requested_port_;
  const uint16_t relay_port_;
  const int select_step_ms_;
  const uint32_t time_stamp_step_;
  _RtpSession* session_ = nullptr;
  _SessionSet* session_set_ = nullptr;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<uint32_t> time_stamp_{0};
};

}  // namespace qvjingle
