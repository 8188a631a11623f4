// The relay thread of a sending sound channel (see RtpRelayThread).
#pragma once

#include "jingle/RtpRelayThread.h"

namespace qvjingle {

class RtpSoundSenderReceiver : public RtpRelayThread {
 public:
  static constexpr char kThreadName[] = "JingleSndRelay";

  explicit RtpSoundSenderReceiver(MediaChannel* channel) : RtpRelayThread(channel, kThreadName) {}
  // The thread ends before any part of this object goes (its body calls through the
  // object).
  ~RtpSoundSenderReceiver() override { Stop(); }
};

}  // namespace qvjingle
