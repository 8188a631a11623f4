// The thread that a playback controller owns: its body is the controller's run
// function. Stop on the thread's own OS thread only quits: the library's Stop would
// make the thread delete itself, and the controller owns it.
//
// Threading: Stop from any thread; from other threads it quits and joins.
#pragma once

#include <functional>

#include "base/Thread.h"

class PBCControllerThread : public talk_base::Thread {
 public:
  explicit PBCControllerThread(std::function<void()> body);
  ~PBCControllerThread() override;

  void Run() override;
  void Stop() override;

 private:
  const std::function<void()> m_Body;
};
