// Replays input on the machine's desktop as if it came from its own devices: the
// pointer moved to a place of the global (root) space, the pointer's place read
// back, mouse buttons and keys pressed and released.
//
// Keys are named by macOS virtual key codes (the remote-input handler's tables
// speak them); each implementation translates them to its own keys and ignores,
// with one log line, a code it has no key for. Mouse buttons carry a click count
// (1 a single click, 2 the second press and release of a double click): a platform
// whose clicks are counted by the receiving application from their timing (X11)
// sends the presses as they come and ignores the count.
//
// Implementations: X11 with XTest (linux/XTestInputInjector), none available
// (null/NullInputInjector), and a recording fake in the tests.
//
// Threading: one thread at a time (the remote-input thread).
#pragma once

#include <cstdint>
#include <memory>

enum class InputOutcome {
  kDone = 0,
  // No display server to replay on (null implementation, lost server).
  kNotAvailable = 1,
  // The server refused the request, or the key has no counterpart here.
  kFailed = 2,
};

class InputInjector {
 public:
  enum MouseButton : int32_t {
    kLeftButton = 0,
    kRightButton = 1,
  };
  // What a pointer motion is: a plain move, or a move with the left button held.
  enum Motion : int32_t {
    kMoved = 0,
    kLeftDragged = 1,
  };
  // Caps Lock is on for the key (the key event's only flag the handler sets).
  static constexpr uint64_t kFlagAlphaShift = 0x10000;

  InputInjector() = default;
  virtual ~InputInjector() = default;
  InputInjector(const InputInjector&) = delete;
  InputInjector& operator=(const InputInjector&) = delete;

  virtual bool IsAvailable() = 0;
  // Moves the pointer to (x, y) of the global space, pixels from its top left.
  virtual InputOutcome MovePointer(int32_t x, int32_t y, Motion motion) = 0;
  // The pointer's place in the global space.
  virtual InputOutcome PointerLocation(int32_t* x, int32_t* y) = 0;
  // Presses (|down|) or releases |button| with the pointer at (x, y).
  virtual InputOutcome Button(MouseButton button, bool down, int32_t x, int32_t y,
                              int32_t clickCount) = 0;
  // Presses or releases the key of macOS virtual key code |macKeyCode|; |flags| are
  // the modifier flags of the event (kFlagAlphaShift or none).
  virtual InputOutcome Key(int32_t macKeyCode, bool down, uint64_t flags) = 0;
};

// An injector for the X display |name| (null: $DISPLAY): XTest when an X server
// with the XTEST extension answers there, else the null one (logged).
std::unique_ptr<InputInjector> OpenInputInjector(const char* name);
