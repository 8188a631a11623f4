// The answering side's implementation of a job: takes the issuer's controls and
// the job's time-outs.
//
// Threading: OnControl runs on the thread that reads the command-receive stream;
// OnTimeOut on the job's alarm thread; OnEvent on whoever calls QVJob::NotifyEvent.
#pragma once

#include "core/QVObj.h"

class QVJobImpl {
 public:
  virtual ~QVJobImpl() = default;

  virtual void OnEvent(Map& args, Map& returns) = 0;
  virtual void OnControl(Map& args, Map& returns) = 0;
  // |milliseconds| is the time-out of the alarm that fired.
  virtual void OnTimeOut(unsigned milliseconds) = 0;
};
