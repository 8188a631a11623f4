// The thread of one extra H.264 slice (index 1 and up): each go event makes it
// encode its slice's current picture through the owning stage (Encode_Frame), after
// which it sets its done event. A failed slice is ignored here; the helper waits
// for the next frame.
//
// Lifetime: made by the stage's OnWorkStart, started by its encode loop and ended
// with Destroy(true) when the loop ends; the stage outlives it.
//
// Threading: Go and WaitDone are called by the stage's worker; DoWork runs on the
// helper's thread; the state is atomic.
#pragma once

#include <atomic>

#include "base/Event.h"
#include "core/QVSignalThread.h"

class VSVideoEncoderx264;

class x264EncoderHelperThread : public QVSignalThread {
 public:
  x264EncoderHelperThread(int slice, VSVideoEncoderx264* stage);

  // State 1001; true.
  virtual bool Init();
  // Encode the current frame.
  void Go() { go_.Set(); }
  // True once the frame's slice is done; false when |timeoutMs| pass first.
  bool WaitDone(int timeoutMs) { return done_.Wait(timeoutMs); }
  int slice() const { return slice_; }

 protected:
  ~x264EncoderHelperThread() override = default;

  void OnWorkStart() override;
  void DoWork() override;
  void OnWorkStop() override;

 private:
  // How long an idle helper waits before it looks at its state again.
  static constexpr int kIdleSliceMs = 200;

  const int slice_;
  VSVideoEncoderx264* const stage_;
  std::atomic<int> state_;
  talk_base::Event go_{false, false};
  talk_base::Event done_{false, false};
};
