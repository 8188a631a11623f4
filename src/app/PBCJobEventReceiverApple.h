// The one-shot receiver of a job's first event, for a job the facade issued through
// a playback controller (over JobEventReceiverApple): the same rules as
// PBCCommandReceiverApple. Later events of the job reach nothing.
//
// Ownership and threading: JobEventReceiverApple's.
#pragma once

#include "app/FacadeSelectors.h"
#include "services/JobEventReceiverApple.h"

class PBCJobEventReceiverApple : public JobEventReceiverApple {
 public:
  PBCJobEventReceiverApple(TwoObjectSelector selector, QVariant userData);
};
