// Input injection where no display server answers: every call is "not available".
#pragma once

#include "platform/InputInjector.h"

class NullInputInjector : public InputInjector {
 public:
  bool IsAvailable() override { return false; }
  InputOutcome MovePointer(int32_t x, int32_t y, Motion motion) override;
  InputOutcome PointerLocation(int32_t* x, int32_t* y) override;
  InputOutcome Button(MouseButton button, bool down, int32_t x, int32_t y,
                      int32_t clickCount) override;
  InputOutcome Key(int32_t macKeyCode, bool down, uint64_t flags) override;
};
