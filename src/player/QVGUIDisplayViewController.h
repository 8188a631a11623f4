// What the display-view pool asks of the user interface: switch the display mode,
// change the appearance, and whether a view may be used now. Implemented by the
// window layer; nothing in the core implements it.
//
// Threading: the pool calls ChangeDisplayMode without its lock, and
// AcquireDisplayView and ReleaseDisplayView with its lock held (an implementation
// must not call back into the pool from those two), on the thread of the pool's
// caller.
#pragma once

#include <cstdint>

class Map;

class QVGUIDisplayViewController {
 public:
  virtual bool ChangeDisplayMode(int32_t mode) = 0;
  virtual bool ChangeAppearance(int32_t mode, Map& settings) = 0;
  // Whether the view |id| may be used now.
  virtual bool AcquireDisplayView(int32_t id) = 0;
  virtual bool ReleaseDisplayView(int32_t id) = 0;
  virtual ~QVGUIDisplayViewController() = default;
};
