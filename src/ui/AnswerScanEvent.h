// The receiver scan's status reports as the receiver lists answer them: logged,
// and the probe's start and end turn the window's refresh spinner on and off.
#pragma once

#include <cstdint>
#include <functional>

namespace qvui {

void AnswerScanEvent(int32_t status, const std::function<void()>& spinnerOn, const std::function<void()>& spinnerOff);

}  // namespace qvui
