/*
 * Encodes one slice on its own thread in a go/done handshake with the stage. DoWork waits for go_,
 * encodes while the state is running, then sets done_. OnWorkStop stores the new state before it
 * sets go_, so the woken thread sees the stop and leaves.
 */
#include "media/x264EncoderHelperThread.h"

#include <string>

#include "media/VSVideoEncoderx264.h"
#include "player/QVFeatureTypes.h"

x264EncoderHelperThread::x264EncoderHelperThread(int slice, VSVideoEncoderx264* stage)
    : slice_(slice), stage_(stage), state_(kQVFeatureState_Created) {
  SetName("x264Slice" + std::to_string(slice), this);
}

bool x264EncoderHelperThread::Init() {
  state_ = kQVFeatureState_Initialised;
  return true;
}

void x264EncoderHelperThread::OnWorkStart() { state_ = kQVFeatureState_Running; }

void x264EncoderHelperThread::OnWorkStop() {
  state_ = kQVFeatureState_Stopped;
  go_.Set();
}

void x264EncoderHelperThread::DoWork() {
  for (;;) {
    if (!go_.Wait(kIdleSliceMs)) {
      if (state_ != kQVFeatureState_Running) return;
      continue;
    }
    if (state_ != kQVFeatureState_Running) {
      // Set although nothing was encoded, so that a stage blocked in WaitDone need not sit out its
      // timeout.
      done_.Set();
      return;
    }
    stage_->Encode_Frame(slice_, stage_->SliceHandle(slice_));
    done_.Set();
  }
}
