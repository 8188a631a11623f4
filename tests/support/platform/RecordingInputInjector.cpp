#include "support/platform/RecordingInputInjector.h"

namespace qvtest {

void RecordingInputInjector::SetPointer(int32_t x, int32_t y) {
  std::lock_guard<std::mutex> lock(mutex_);
  x_ = x;
  y_ = y;
}

std::vector<std::string> RecordingInputInjector::Calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

void RecordingInputInjector::ClearCalls() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
}

InputOutcome RecordingInputInjector::MovePointer(int32_t x, int32_t y, Motion motion) {
  std::lock_guard<std::mutex> lock(mutex_);
  x_ = x;
  y_ = y;
  // A move to 5, 6 logs "move 5 6 moved"; only kLeftDragged changes the last word to "drag".
  calls_.push_back("move " + std::to_string(x) + " " + std::to_string(y) +
                   (motion == kLeftDragged ? " drag" : " moved"));
  return InputOutcome::kDone;
}

InputOutcome RecordingInputInjector::PointerLocation(int32_t* x, int32_t* y) {
  std::lock_guard<std::mutex> lock(mutex_);
  *x = x_;
  *y = y_;
  return InputOutcome::kDone;
}

InputOutcome RecordingInputInjector::Button(MouseButton button, bool down, int32_t x, int32_t y,
                                            int32_t clickCount) {
  std::lock_guard<std::mutex> lock(mutex_);
  x_ = x;
  y_ = y;
  // Whatever is not kRightButton is logged as "left".
  calls_.push_back(std::string("button ") + (button == kRightButton ? "right" : "left") +
                   (down ? " down " : " up ") + std::to_string(x) + " " + std::to_string(y) +
                   " " + std::to_string(clickCount));
  return InputOutcome::kDone;
}

InputOutcome RecordingInputInjector::Key(int32_t macKeyCode, bool down, uint64_t flags) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back("key " + std::to_string(macKeyCode) + (down ? " down " : " up ") +
                   std::to_string(flags));
  return InputOutcome::kDone;
}

}  // namespace qvtest
