// The display and streaming modes that the settings keep (MirrorMode,
// StreamingMode) and the screen-mirror object follows (CurrentMode). They are
// stored, saved and raised in events as numbers; DesktopModeOf and StreamingOf
// turn a number outside the table into kUnknown, equal to no mode.
#pragma once

#include <cstdint>

enum class DesktopMode : int32_t {
  kUnknown = -1,
  kMirror = 0,
  kExtend = 1,
};

enum class Streaming : int32_t {
  kUnknown = -1,
  kPresentation = 0,
  kVideo = 1,
};

constexpr DesktopMode DesktopModeOf(int32_t number) {
  return number == 0 || number == 1 ? static_cast<DesktopMode>(number) : DesktopMode::kUnknown;
}

constexpr Streaming StreamingOf(int32_t number) {
  return number == 0 || number == 1 ? static_cast<Streaming>(number) : Streaming::kUnknown;
}
