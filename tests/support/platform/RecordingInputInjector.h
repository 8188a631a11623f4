// An InputInjector that records each call as one line and keeps a pointer of its
// own: moves and button events put it where they say, PointerLocation reads it.
// Lines: "move X Y moved|drag", "button left|right down|up X Y COUNT",
// "key CODE down|up FLAGS" (flags in decimal).
//
// Threading: calls from any thread, one at a time or several (guarded).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/InputInjector.h"

namespace qvtest {

class RecordingInputInjector : public InputInjector {
 public:
  void SetPointer(int32_t x, int32_t y);
  std::vector<std::string> Calls() const;
  void ClearCalls();

  bool IsAvailable() override { return true; }
  InputOutcome MovePointer(int32_t x, int32_t y, Motion motion) override;
  InputOutcome PointerLocation(int32_t* x, int32_t* y) override;
  InputOutcome Button(MouseButton button, bool down, int32_t x, int32_t y,
                      int32_t clickCount) override;
  InputOutcome Key(int32_t macKeyCode, bool down, uint64_t flags) override;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;  // guarded by mutex_
  int32_t x_ = 0;                   // guarded by mutex_
  int32_t y_ = 0;                   // guarded by mutex_
};

}  // namespace qvtest
