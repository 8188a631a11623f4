/*
 * Turns remote records into pointer, button and key calls on one injector. OnMouseEvent and
 * OnRCEvent handle moves themselves and pass button actions to ButtonAction, while OnKeyboardEvent
 * looks up a key code and hands it to PostKey. Moves and button actions share click_state_, so the
 * order of records decides whether a press counts as a first or second click and whether its
 * release uses the stored or the current position.
 */
#include "features/HIDInputHandlerMac.h"

#include <algorithm>
#include <limits>

#include "base/Check.h"
#include "base/Logging.h"
#include "features/MacDisplays.h"

namespace {

// Scan-code symbol (1 Escape .. 88 F12) -> macOS virtual key code; -1: no key (Num
// Lock, Scroll Lock and the three keys between the keypad and F11).
constexpr int32_t kHIDKeyTable[HIDInputHandlerMac::kKeyTableSize] = {
    53,  18,  19,  20, 21, 23, 22, 26, 28, 25,  29,  27,  24, 51, 48, 12,  13,  14,
    15,  17,  16,  32, 34, 31, 35, 33, 30, 36,  59,  0,   1,  2,  3,  5,   4,   38,
    40,  37,  41,  39, 50, 56, 42, 6,  7,  8,   9,   11,  45, 46, 43, 47,  44,  60,
    67,  58,  49,  57, 122, 120, 99, 118, 96, 97, 98, 100, 101, 109, -1, -1, 89, 91,
    92,  78,  86,  87, 88, 69, 83, 84, 85, 82, 65, -1, -1, -1, 103, 111,
};

// Special-key index -> macOS virtual key code.
constexpr int32_t kHIDSpecialKeys[HIDInputHandlerMac::kSpecialKeyCount] = {
    55, 126, 125, 123, 124, 59, 61, 52, 117, 115, 119, 116, 121, 52, 52, 52, 36,
};
// Also the answer for a negative index.
constexpr int32_t kHIDSpecialKeyOther = 52;

// Receiver coordinates plus an offset, kept inside the 32-bit range.
int32_t HIDClampedSum(int32_t a, int32_t b) {
  // Added in 64 bits because signed 32-bit overflow is undefined: 2147483647 + 1 gives 2147483648
  // here and is clamped back to 2147483647.
  const int64_t sum = int64_t{a} + int64_t{b};
  return static_cast<int32_t>(std::clamp<int64_t>(sum, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

}  // namespace

// A null argument is replaced at once, since the other methods use injector_ without a check.
HIDInputHandlerMac::HIDInputHandlerMac(std::unique_ptr<InputInjector> injector)
    : injector_(injector != nullptr ? std::move(injector) : OpenInputInjector(nullptr)) {
  std::copy(std::begin(kHIDKeyTable), std::end(kHIDKeyTable), key_table_);
}

// Defined here, where MacDisplays is complete; the header only forward-declares it, and unique_ptr
// needs the full type to delete it.
HIDInputHandlerMac::~HIDInputHandlerMac() = default;

void HIDInputHandlerMac::SetDisplays(std::unique_ptr<MacDisplays> displays) {
  displays_ = std::move(displays);
}

int32_t HIDInputHandlerMac::KeyCodeOfSymbol(int32_t symbol) {
  // Symbols count from 1, so symbol 30 reads entry 29, which is key code 0. Zero is therefore a
  // real key, and only negative values mean none.
  if (symbol < 1 || symbol > kKeyTableSize) return -1;
  return kHIDKeyTable[symbol - 1];
}

int32_t HIDInputHandlerMac::SpecialKeyCode(int32_t index) {
  if (index < 0 || index >= kSpecialKeyCount) return kHIDSpecialKeyOther;
  return kHIDSpecialKeys[index];
}

void HIDInputHandlerMac::CurrentLocation(int32_t* x, int32_t* y) {
  *x = 0;
  *y = 0;
  injector_->PointerLocation(x, y);
}

// A double click takes click_state_ through 1, 2, 3, 4 and back to 1. The press in state 1 stores
// the pointer's position with count 1; the press in state 3 only raises the count to 2, so both
// clicks land on the same point even if the pointer has drifted.
void HIDInputHandlerMac::LeftDown() {
  if (click_state_ == 3) click_event_.click_state = 2;
  if (click_state_ == 1) {
    CurrentLocation(&click_location_[0], &click_location_[1]);
    click_event_ = ClickEvent{true, 1, click_location_[0], click_location_[1]};
  }
  injector_->Button(InputInjector::kLeftButton, true, click_event_.x, click_event_.y,
                    click_event_.click_state);
  // Every state from 4 up acts alike; presses without releases stop counting there.
  if (click_state_ < 4) ++click_state_;
}

void HIDInputHandlerMac::LeftUp() {
  // State 1 here means a move came after the press, or there was no press. The release then goes
  // where the pointer is now, which ends a drag at its destination, and the state stays 1.
  if (click_state_ == 1) {
    int32_t x = 0;
    int32_t y = 0;
    CurrentLocation(&x, &y);
    injector_->Button(InputInjector::kLeftButton, false, x, y, 1);
    return;
  }
  injector_->Button(InputInjector::kLeftButton, false, click_event_.x, click_event_.y,
                    click_event_.click_state);
  // The release of the second click ends the double click.
  if (++click_state_ >= 4) {
    click_event_ = ClickEvent{};
    click_state_ = 1;
  }
}

void HIDInputHandlerMac::RightButton(bool down) {
  int32_t x = 0;
  int32_t y = 0;
  CurrentLocation(&x, &y);
  injector_->Button(InputInjector::kRightButton, down, x, y, 1);
}

bool HIDInputHandlerMac::ButtonAction(int action) {
  switch (action) {
    case 1:
      LeftDown();
      return true;
    case 2:
      LeftUp();
      return true;
    case 3:
    case 4:
      // A right action between two left clicks breaks the pair, so the next left press counts as a
      // first click.
      ResetClick();
      RightButton(action == 3);
      return true;
    default:
      return false;
  }
}

void HIDInputHandlerMac::ResetClick() {
  click_state_ = 1;
  click_event_ = ClickEvent{};
}

void HIDInputHandlerMac::PostKey(int32_t keyCode, bool down, uint64_t flags) {
  if (keyCode < 0) return;
  injector_->Key(keyCode, down, flags);
}

void HIDInputHandlerMac::OnMouseEvent(int action, int x, int y) {
  QV_DCHECK(slot_thread_.IsCurrent());
  LOG(LS_INFO) << "HIDInputHandlerMac::OnMouseEvent";
  if (action == 0) {
    LOG(LS_INFO) << "Action is Mouse move";
    LOG(LS_INFO) << "MouseParam1 = " << x;
    LOG(LS_INFO) << "MouseParam2 = " << y;
    // Only the first move after a press finds state 2, as the state is set to 1 below; dragging_
    // carries the drag through the later moves.
    if (click_state_ == 2 && !dragging_) {
      dragging_ = true;
      LOG(LS_INFO) << "Dragging";
    }
    const int32_t left = displays_ != nullptr ? displays_->GetLeft() : 0;
    const int32_t top = displays_ != nullptr ? displays_->GetTop() : 0;
    // With the shared display's left edge at -1920, a received x of 100 becomes -1820 on the
    // desktop.
    injector_->MovePointer(HIDClampedSum(x, left), HIDClampedSum(y, top),
                           dragging_ ? InputInjector::kLeftDragged : InputInjector::kMoved);
    click_state_ = 1;
    return;
  }
  LOG(LS_INFO) << "Action is Mouse Click";
  LOG(LS_INFO) << "Action is Mouse Click = " << click_state_;
  dragging_ = false;
  if (!ButtonAction(action)) ResetClick();
}

void HIDInputHandlerMac::OnRCEvent(int action, int x, int y) {
  QV_DCHECK(slot_thread_.IsCurrent());
  LOG(LS_INFO) << "HIDInputHandlerMac::OnRCEvent";
  if (action == 0) {
    LOG(LS_INFO) << "Action is Mouse move";
    int32_t cx = 0;
    int32_t cy = 0;
    CurrentLocation(&cx, &cy);
    injector_->MovePointer(HIDClampedSum(cx, x), HIDClampedSum(cy, y), InputInjector::kMoved);
    click_state_ = 1;
    return;
  }
  // Actions 1 to 4 are finished here; any other breaks a click sequence, even one that sends no
  // key.
  if (ButtonAction(action)) return;
  ResetClick();
  if (action == 10 || action == 11) {
    const int32_t key = action == 10 ? kKeyPageUp : kKeyPageDown;
    PostKey(key, true, 0);
    PostKey(key, false, 0);
  } else if (action == 12) {
    // Shift goes down first and up last, so that F5 is pressed and released while it is held.
    PostKey(kKeyShift, true, 0);
    PostKey(kKeyF5, true, 0);
    PostKey(kKeyF5, false, 0);
    PostKey(kKeyShift, false, 0);
  }
}

void HIDInputHandlerMac::OnKeyboardEvent(int action, int symbol) {
  QV_DCHECK(slot_thread_.IsCurrent());
  // The symbol is left out of the log: remote keystrokes may be a password.
  LOG(LS_INFO) << "HIDInputHandlerMac::OnKeyboardEvent - Action = " << action;
  // For these two actions the symbol is an index into the special keys, not a scan code, and the
  // Caps Lock flag is not applied.
  if (action == 13 || action == 14) {
    PostKey(SpecialKeyCode(symbol), action == 13, 0);
    return;
  }
  const int32_t keyCode = symbol >= 1 && symbol <= kKeyTableSize ? key_table_[symbol - 1] : -1;
  if (keyCode < 0) {
    LOG(LS_INFO) << "HIDInputHandlerMac::OnKeyboardEvent: a symbol without a key; ignored";
    return;
  }
  // Toggled on the press alone, or the release would undo it. It comes before the flags are built,
  // so the Caps Lock press itself already carries the new state.
  if (action == 8 && symbol == kSymbolCapsLock) caps_lock_ = !caps_lock_;
  const uint64_t flags = caps_lock_ ? InputInjector::kFlagAlphaShift : 0;
  PostKey(keyCode, action == 8, flags);
}
