// The channel-type listeners of one channel set-up. The caller of a set-up (a
// log-in, a play, a hosted client) makes one, connects the feature that will use
// the channels, and passes it to QVBroker::SetupChannels or QVBroker::OpenStream.
// Being per call, the flags of one connection never reach the feature of another,
// even when a log-in and a hosting set up channels at the same time.
//
// Threading: used by one thread at a time (the thread of its set-up); the broker
// emits the two channel-flag signals on the calling thread, and
// SignalLastChannelAccepted on the domain's channel thread while QVBroker::OpenStream
// lasts, so connect its listeners before the call.
#pragma once

#include "base/Sigslot.h"

class QVChannelFlagCollector {
 public:
  QVChannelFlagCollector() = default;
  QVChannelFlagCollector(const QVChannelFlagCollector&) = delete;
  QVChannelFlagCollector& operator=(const QVChannelFlagCollector&) = delete;

  // Before the channels are opened: listeners OR the ChannelType bits they need
  // into the mask, which starts at 0.
  sigslot::signal1<unsigned*> SignalCollectChannelFlags;
  // After the set-up: the ChannelType bits that were opened (0 on failure).
  sigslot::signal1<unsigned> SignalPeerChannelFlags;
  // Host set-up only (QVBroker::OpenStream), at most once: the last channel the
  // domain expects has been accepted and the peer is about to be told so; the
  // rest of the set-up no longer waits on the peer. Not every domain tells it.
  sigslot::signal0<> SignalLastChannelAccepted;
};
