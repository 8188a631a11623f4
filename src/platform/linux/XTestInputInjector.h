// InputInjector of an X server through the XTEST extension. macOS virtual key
// codes become keysyms through a table of their US-layout keys and then the
// server's keycodes for them; a code without a keysym, or a keysym the server's
// keymap lacks, is ignored with one log line per event.
//
// Caps Lock: the server keeps the lock state itself and the Caps Lock key's own
// presses toggle it, so the event's Caps Lock flag is not replayed apart.
//
// Threading: see InputInjector. The connection is opened by Open and used by one
// thread at a time.
#pragma once

#include <memory>
#include <string>

#include "platform/InputInjector.h"

class X11Connection;

class XTestInputInjector : public InputInjector {
 public:
  // Null, logged, when no X server answers at |name| or it lacks XTEST.
  static std::unique_ptr<XTestInputInjector> Open(const std::string& name);
  ~XTestInputInjector() override;

  // The X keysym of a macOS virtual key code, 0 when there is none.
  static unsigned long MacKeyCodeToKeysym(int32_t macKeyCode);

  bool IsAvailable() override;
  InputOutcome MovePointer(int32_t x, int32_t y, Motion motion) override;
  InputOutcome PointerLocation(int32_t* x, int32_t* y) override;
  InputOutcome Button(MouseButton button, bool down, int32_t x, int32_t y,
                      int32_t clickCount) override;
  InputOutcome Key(int32_t macKeyCode, bool down, uint64_t flags) override;

 private:
  explicit XTestInputInjector(std::unique_ptr<X11Connection> connection);
  // Sends what was queued since |mark|; kFailed (logged) when the server refused.
  InputOutcome Finish(unsigned long mark, const char* what);

  std::unique_ptr<X11Connection> connection_;
};
