/*
 * Keeps the display-mask bookkeeping under the recursive context lock and passes drawing on to the
 * view.
 */
#include "media/MacDisplayVideoLayer.h"

#include "media/MacDisplayView.h"

MacDisplayVideoLayer::MacDisplayVideoLayer(MacDisplayView* view) : view_(view) {}

void MacDisplayVideoLayer::openGLPixelFormatForDisplayMask(uint32_t mask) {
  std::lock_guard<std::recursive_mutex> lock(context_lock_);
  if (!have_mask_) {
    have_mask_ = true;
    orig_mask_ = mask;
  } else if (mask != orig_mask_) {
    // Sticky: no method clears it, so masks 1, 2, 1 still leave a restart asked for.
    need_restart_video_ = true;
    orig_mask_ = mask;
  }
}

uint32_t MacDisplayVideoLayer::origMask() {
  std::lock_guard<std::recursive_mutex> lock(context_lock_);
  return orig_mask_;
}

bool MacDisplayVideoLayer::needRestartVideo() {
  std::lock_guard<std::recursive_mutex> lock(context_lock_);
  return need_restart_video_;
}

void MacDisplayVideoLayer::drawInOpenGLContext() { view_->drawView(); }
