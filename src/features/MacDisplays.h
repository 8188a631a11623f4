// The layout record of the online displays and of the one display the desktop
// mirrors: the main display (index 0) or the second one (index 1). The display
// controller keeps one and hands it to the screen reader; the remote-input handler
// keeps one of its own.
//
// Bounds are root pixels (origin top left of the root window). The "flipped"
// accessors give edges measured up from the main display's bottom, as the remote
// input's coordinates are.
//
// Threading: a plain record without a lock; whoever updates it must not do so
// while another thread reads it.
#pragma once

#include <cstdint>

#include "media/QVSRect.h"

class DisplayServices;

class MacDisplays {
 public:
  static constexpr uint32_t kMaxDisplays = 16;

  // Height 0, index 0, count 0, not extended, mirroring the main display.
  void Init();
  // Height, index and count 0.
  void Reset();
  // Reads the online displays from |services| (null: the process-wide ones) and
  // chooses: index 1 when extended or not mirroring the main display, else 0. An
  // index 1 with only one display online falls back to the main display (logged).
  // False, logged, when no display is online (the record is then empty).
  bool Update(DisplayServices* services = nullptr);
  void SetExtended(bool extended) { Extended = extended; }
  void SetMirrorMain(bool mirrorMain) { MirrorMain = mirrorMain; }

  // The chosen display's id, 0 when there is none.
  uint32_t ChosenDisplay() const { return Index < Count ? Ids[Index] : 0; }

  // Edges of the chosen display, each truncated to an integer.
  int32_t GetLeft() const;
  int32_t GetTop() const;
  int32_t GetRight() const;
  int32_t GetFlippedTop() const;
  int32_t GetFlippedBottom() const;

  int32_t MainHeight = 0;
  uint32_t Index = 0;
  uint32_t Ids[kMaxDisplays] = {};
  uint32_t Count = 0;
  QVSRect Bounds;
  bool Extended = false;
  bool MirrorMain = true;
};
