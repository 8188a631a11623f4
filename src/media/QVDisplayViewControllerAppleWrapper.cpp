/*
 * Adapts a set of optional callbacks to a virtual interface; each method tests its std::function
 * first, because calling an empty one would throw std::bad_function_call.
 */
#include "media/QVDisplayViewControllerAppleWrapper.h"

#include <utility>

QVDisplayViewControllerAppleWrapper::QVDisplayViewControllerAppleWrapper(
    QVDisplayViewControllerCallbacks controller)
    : controller_(std::move(controller)) {}

bool QVDisplayViewControllerAppleWrapper::ChangeDisplayMode(int32_t mode) {
  return controller_.ChangeDisplayMode && controller_.ChangeDisplayMode(mode);
}

bool QVDisplayViewControllerAppleWrapper::ChangeAppearance(int32_t mode, Map& settings) {
  if (!controller_.ChangeAppearance) return false;
  // The callback takes a mutable reference, so it works on this copy and its edits are discarded
  // on return.
  Map copy = settings;
  return controller_.ChangeAppearance(mode, copy);
}

bool QVDisplayViewControllerAppleWrapper::AcquireDisplayView(int32_t id) {
  return controller_.AcquireDisplayView && controller_.AcquireDisplayView(id);
}

bool QVDisplayViewControllerAppleWrapper::ReleaseDisplayView(int32_t id) {
  return controller_.ReleaseDisplayView && controller_.ReleaseDisplayView(id);
}
