// Feeds arbitrary bytes as remote-input records (20 bytes each, the last short one
// dropped) to the input handler over an injector that checks what it is asked: key
// codes of the handler's tables only, left-button click counts 1 or 2, and a click
// state that stays between 1 and 4. Extreme coordinates must not overflow.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "FuzzSupport.h"
#include "base/Logging.h"
#include "features/HIDEvent.h"
#include "features/HIDInputHandlerMac.h"
#include "features/MacDisplays.h"
#include "platform/InputInjector.h"

using fuzzsupport::Require;

namespace {

class CheckingInjector : public InputInjector {
 public:
  bool IsAvailable() override { return true; }
  InputOutcome MovePointer(int32_t x, int32_t y, Motion) override {
    x_ = x;
    y_ = y;
    return InputOutcome::kDone;
  }
  InputOutcome PointerLocation(int32_t* x, int32_t* y) override {
    *x = x_;
    *y = y_;
    return InputOutcome::kDone;
  }
  InputOutcome Button(MouseButton button, bool, int32_t x, int32_t y,
                      int32_t clickCount) override {
    Require(button == kLeftButton || button == kRightButton);
    Require(clickCount == 1 || (button == kLeftButton && clickCount == 2));
    x_ = x;
    y_ = y;
    return InputOutcome::kDone;
  }
  InputOutcome Key(int32_t macKeyCode, bool, uint64_t flags) override {
    Require(macKeyCode >= 0 && macKeyCode <= 127);
    Require(flags == 0 || flags == kFlagAlphaShift);
    return InputOutcome::kDone;
  }

 private:
  int32_t x_ = 0;
  int32_t y_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  talk_base::LogMessage::SetLogToStderr(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  HIDInputHandlerMac handler(std::make_unique<CheckingInjector>());
  auto displays = std::make_unique<MacDisplays>();
  displays->Init();
  displays->Bounds = {-1440.0f, 900.0f, 1440.0f, 900.0f};
  handler.SetDisplays(std::move(displays));
  for (size_t offset = 0; offset + HIDEvent::kSize <= size; offset += HIDEvent::kSize) {
    HIDEvent event;
    Require(HIDEvent::Decode(data + offset, size - offset, &event));
    switch (event.kind) {
      case HIDEvent::kMouse:
        handler.OnMouseEvent(event.param1, event.param3, event.param4);
        break;
      case HIDEvent::kKeyboard:
        handler.OnKeyboardEvent(event.param1, event.param2);
        break;
      case HIDEvent::kRemoteControl:
        handler.OnRCEvent(event.param1, event.param3, event.param4);
        break;
      default:
        break;
    }
    Require(handler.ClickState() >= 1 && handler.ClickState() <= 4);
  }
  return 0;
}
