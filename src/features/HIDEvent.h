// One remote-input record of the receiver, as it arrives on the remote-input
// channel (CT_REMOTE_INPUT):
//
//   bytes  0-3   kind    1 mouse, 2 keyboard, 3 remote control (others: ignored)
//   bytes  4-7   param1  action
//   bytes  8-11  param2  keyboard: symbol
//   bytes 12-15  param3  mouse: x; remote control: x or dx
//   bytes 16-19  param4  mouse: y; remote control: y or dy
//
// Five 32-bit signed integers, little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

struct HIDEvent {
  static constexpr size_t kSize = 20;

  enum Kind : int32_t {
    kMouse = 1,
    kKeyboard = 2,
    kRemoteControl = 3,
  };

  // Reads a record from the first kSize bytes of |data|; false, |out| untouched,
  // when |length| is shorter.
  static bool Decode(const uint8_t* data, size_t length, HIDEvent* out);

  int32_t kind = 0;
  int32_t param1 = 0;
  int32_t param2 = 0;
  int32_t param3 = 0;
  int32_t param4 = 0;
};
