// The conference-host bridge's one-shot return receiver: as the playback-controller
// translator's, without user data (the selector gets the return and a reply
// dictionary to fill). It deletes itself after its one call; a refused command
// deletes it at once (ConferenceHostApple).
//
// Threading: called on the thread that delivers the return.
#pragma once

#include "app/PBCCommandReceiverApple.h"

class ConfereceHostCommandReceiverApple : public PBCCommandReceiverApple {
 public:
  explicit ConfereceHostCommandReceiverApple(TwoObjectSelector selector);
};
