/*
 * Drops each pointer and key event and answers kNotAvailable, without logging.
 */
#include "platform/null/NullInputInjector.h"

InputOutcome NullInputInjector::MovePointer(int32_t, int32_t, Motion) {
  return InputOutcome::kNotAvailable;
}

InputOutcome NullInputInjector::PointerLocation(int32_t* x, int32_t* y) {
  // Unlike a failed query on a real server, this sets the position to 0, 0, skipping a null
  // output.
  if (x != nullptr) *x = 0;
  if (y != nullptr) *y = 0;
  return InputOutcome::kNotAvailable;
}

InputOutcome NullInputInjector::Button(MouseButton, bool, int32_t, int32_t, int32_t) {
  return InputOutcome::kNotAvailable;
}

InputOutcome NullInputInjector::Key(int32_t, bool, uint64_t) {
  return InputOutcome::kNotAvailable;
}
