// Keys as the input injector names them (the Mac's virtual key codes), and a key
// pressed and released through the X server, for the roads that type.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/InputInjector.h"

namespace uitest {

// The digits 0 to 9.
inline constexpr int32_t kDigitKeys[] = {29, 18, 19, 20, 21, 23, 22, 26, 28, 25};
inline constexpr int32_t kReturnKey = 36;
inline constexpr int32_t kTabKey = 48;
inline constexpr int32_t kEscapeKey = 53;

// Presses and releases |code|; a refused key fails the test.
inline void PressKey(InputInjector& keys, int32_t code) {
  ASSERT_EQ(keys.Key(code, true, 0), InputOutcome::kDone);
  ASSERT_EQ(keys.Key(code, false, 0), InputOutcome::kDone);
}

}  // namespace uitest
