// The window layer's display-view controller as the pool's controller interface.
// The window layer describes its controller as four callbacks; the wrapper forwards
// each operation of QVGUIDisplayViewController to its callback and answers what the
// callback answers (false for a callback that is not set).
//
// Threading: the pool calls AcquireDisplayView and ReleaseDisplayView with its lock
// held, on the thread of the pool's caller: those callbacks must not call back into
// the pool. ChangeDisplayMode runs without the pool's lock.
#pragma once

#include <cstdint>
#include <functional>

#include "core/Map.h"
#include "player/QVGUIDisplayViewController.h"

struct QVDisplayViewControllerCallbacks {
  // May the display mode become |mode|.
  std::function<bool(int32_t mode)> ChangeDisplayMode;
  // |settings| is the callback's own copy.
  std::function<bool(int32_t mode, Map& settings)> ChangeAppearance;
  // May the view |id| be used now.
  std::function<bool(int32_t id)> AcquireDisplayView;
  std::function<bool(int32_t id)> ReleaseDisplayView;
};

class QVDisplayViewControllerAppleWrapper : public QVGUIDisplayViewController {
 public:
  explicit QVDisplayViewControllerAppleWrapper(QVDisplayViewControllerCallbacks controller);

  bool ChangeDisplayMode(int32_t mode) override;
  // The callback gets a copy of |settings|, which stays as it was.
  bool ChangeAppearance(int32_t mode, Map& settings) override;
  bool AcquireDisplayView(int32_t id) override;
  bool ReleaseDisplayView(int32_t id) override;

 private:
  const QVDisplayViewControllerCallbacks controller_;
};
