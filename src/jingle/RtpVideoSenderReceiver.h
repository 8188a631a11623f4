// The relay thread of a sending video channel, the twin of RtpSoundSenderReceiver
// (see RtpRelayThread).
#pragma once

#include "jingle/RtpRelayThread.h"

namespace qvjingle {

class RtpVideoSenderReceiver : public RtpRelayThread {
 public:
  static constexpr char kThreadName[] = "JingleVidRelay";

  explicit RtpVideoSenderReceiver(MediaChannel* channel) : RtpRelayThread(channel, kThreadName) {}
  // The thread ends before any part of this object goes (its body calls through the
  // object).
  ~RtpVideoSenderReceiver() override { Stop(); }
};

}  // namespace qvjingle
