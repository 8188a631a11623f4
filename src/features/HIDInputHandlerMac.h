// Replays the receiver's remote input on this machine's desktop through an
// InputInjector: mouse records place the pointer on the shared display (the
// receiver's coordinates count from that display's top-left corner, unscaled),
// remote-control records move it relative to where it is and send Page Up, Page
// Down and Shift+F5, keyboard records press and release keys by their scan-code
// symbols (translated to macOS virtual key codes by the tables below).
//
// Left clicks follow a small state machine: the first press and release are a
// single click, the next press and release the second click of a double click
// (click count 2); a move, a non-left action or the end of the double click
// starts over. A move right after a left press, and every move after it until the
// next button action, is a drag. Caps Lock is remembered by the handler: while
// its mark is set, every key carries the Caps Lock flag.
//
// Threading: the slots run on the remote-input processor's thread only (the
// processor is the one caller; checked: the first slot call binds the handler to
// its thread); SetDisplays before the processor starts. No lock.
#pragma once

#include <cstdint>
#include <memory>

#include "base/Sigslot.h"
#include "base/ThreadChecker.h"
#include "platform/InputInjector.h"

class MacDisplays;

class HIDInputHandlerMac : public sigslot::has_slots<> {
 public:
  static constexpr int kKeyTableSize = 88;
  static constexpr int kSpecialKeyCount = 17;
  // Key codes the remote-control actions send.
  static constexpr int32_t kKeyPageUp = 116;
  static constexpr int32_t kKeyPageDown = 121;
  static constexpr int32_t kKeyShift = 56;
  static constexpr int32_t kKeyF5 = 96;
  static constexpr int32_t kKeyCapsLock = 57;
  // The key table's Caps Lock symbol.
  static constexpr int kSymbolCapsLock = 58;

  // Null: the injector of $DISPLAY.
  explicit HIDInputHandlerMac(std::unique_ptr<InputInjector> injector = nullptr);
  ~HIDInputHandlerMac();
  HIDInputHandlerMac(const HIDInputHandlerMac&) = delete;
  HIDInputHandlerMac& operator=(const HIDInputHandlerMac&) = delete;

  // The layout record of the shared display (owned from now on). Without one the
  // shared display's corner is taken as (0, 0).
  void SetDisplays(std::unique_ptr<MacDisplays> displays);
  MacDisplays* GetDisplays() const { return displays_.get(); }

  // The macOS key code of a scan-code symbol (1..88), -1 when it has none.
  static int32_t KeyCodeOfSymbol(int32_t symbol);
  // The macOS key code of a special key (index 17 and above give 52).
  static int32_t SpecialKeyCode(int32_t index);

  void OnMouseEvent(int action, int x, int y);
  void OnKeyboardEvent(int action, int symbol);
  void OnRCEvent(int action, int x, int y);

  bool CapsLock() const { return caps_lock_; }
  int32_t ClickState() const { return click_state_; }
  bool Dragging() const { return dragging_; }

 private:
  // The left-button event kept between button actions.
  struct ClickEvent {
    bool made = false;
    int32_t click_state = 1;
    int32_t x = 0;
    int32_t y = 0;
  };

  void LeftDown();
  void LeftUp();
  void RightButton(bool down);
  // Left and right button actions (1 to 4) of mouse and remote-control records;
  // false, nothing done, for any other action.
  bool ButtonAction(int action);
  // Starts the click state over (an action that is neither a move nor a left one).
  void ResetClick();
  void CurrentLocation(int32_t* x, int32_t* y);
  void PostKey(int32_t keyCode, bool down, uint64_t flags);

  int32_t key_table_[kKeyTableSize];
  bool caps_lock_ = false;
  int32_t click_state_ = 1;
  ClickEvent click_event_;
  int32_t click_location_[2] = {0, 0};
  bool dragging_ = false;
  std::unique_ptr<MacDisplays> displays_;
  std::unique_ptr<InputInjector> injector_;
  talk_base::ThreadChecker slot_thread_{false};
};
