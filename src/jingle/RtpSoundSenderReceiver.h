// The relay thread of a sending sound channel (see RtpRelayThread).
#pragma once

#include "jingle/RtpRelayThread.h"

namespace qvjingle {

class RtpSoundSenderReceiver : public RtpRelayThread {
 public:
  static constexpr char kThreadName[] = "JingleSndRelay";

  explicit RtpSoundSenderReceiver(MediaChannel* channel) : RtpRelayThread(channel, kThreadName) {}
};

}  // namespace qvjingle
