// The relay thread of a sending video channel, the twin of RtpSoundSenderReceiver
// (see RtpRelayThread).
#pragma once

#include "jingle/RtpRelayThread.h"

namespace qvjingle {

class RtpVideoSenderReceiver : public RtpRelayThread {
 public:
  static constexpr char kThreadName[] = "JingleVidRelay";

  explicit RtpVideoSenderReceiver(MediaChannel* channel) : RtpRelayThread(channel, kThreadName) {}
};

}  // namespace qvjingle
