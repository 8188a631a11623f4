// The one-shot return receiver of a command the facade issued through a playback
// controller (over CommandReceiverApple): the return map becomes a dictionary and
// the selector gets (dictionary or an invalid QVariant, user data when given, else
// a dictionary to fill as the reply, invalid when none is wanted); what it leaves in
// the reply dictionary becomes the reply map. With user data the reply stays empty.
// It deletes itself after its one call.
//
// Ownership: the issuer hands it to the controller; when the controller refuses the
// issue the issuer deletes it at once (with it the user data it holds).
//
// Threading: called on the thread that delivers the return.
#pragma once

#include "app/FacadeSelectors.h"
#include "services/CommandReceiverApple.h"

class PBCCommandReceiverApple : public CommandReceiverApple {
 public:
  PBCCommandReceiverApple(TwoObjectSelector selector, QVariant userData);

  // The callback shared with PBCJobEventReceiverApple.
  static Callback MakeCallback(TwoObjectSelector selector, QVariant userData);
};
