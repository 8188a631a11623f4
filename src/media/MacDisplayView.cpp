/*
 * Joins a renderer to a rectangle of the window. A size change goes through reshape, which fits
 * the picture with calcRect and hands the renderer its viewport; a draw request goes through
 * drawView. These methods call each other with the layer's context lock held, which works because
 * it is recursive. The host pointer is under the tree lock instead, and cleanup takes the two
 * locks one after the other, not nested. setOrigSize only stores the size, so a reshape must
 * follow before the renderer sees the new fit.
 */
#include "media/MacDisplayView.h"

#include <algorithm>

#include "media/RenderHostView.h"
#include "media/VideoFrameRenderMac.h"

namespace {

// A float size or position as the unsigned pixel count the renderer takes:
// truncated, negative and NaN as 0.
unsigned DisplayViewPixels(float value) {
  // Written as a negated comparison because NaN > 0 is false, which sends NaN here along with zero
  // and the negatives.
  if (!(value > 0)) return 0;
  // The float literal rounds to 4294967296, so what reaches the cast is below 2^32; casting a
  // larger value would be undefined.
  if (value >= 4294967295.0f) return 4294967295u;
  return static_cast<unsigned>(value);
}

}  // namespace

MacDisplayView::MacDisplayView(const QVSRect& frame)
    : video_layer_(std::make_unique<MacDisplayVideoLayer>(this)), frame_(frame) {}

// The layer is still alive here, since members are destroyed only after this body.
MacDisplayView::~MacDisplayView() { removeFromSuperview(); }

void MacDisplayView::SetRender(VideoFrameRenderMac* render) {
  std::lock_guard<std::recursive_mutex> lock(video_layer_->ContextLock());
  m_Render = render;
}

void MacDisplayView::startAnimation() {
  std::lock_guard<std::recursive_mutex> lock(video_layer_->ContextLock());
  if (m_bAnimating) return;
  video_layer_->setNeedsDisplay();
  m_bAnimating = true;
}

void MacDisplayView::stopAnimation() {
  std::lock_guard<std::recursive_mutex> lock(video_layer_->ContextLock());
  m_bAnimating = false;
}

bool MacDisplayView::IsAnimating() {
  std::lock_guard<std::recursive_mutex> lock(video_layer_->ContextLock());
  return m_bAnimating;
}

void MacDisplayView::cleanup() {
  stopAnimation();
  removeFromSuperview();
}

void MacDisplayView::reshape() {
  std::lock_guard<std::recursive_mutex> lock(video_layer_->ContextLock());
  is_scaled_ = true;
  QVSRect fit = calcRect(Bounds());
  if (m_Render != nullptr) {
    // The renderer gets the fit twice: cut to whole pixels, and unrounded in |fit|. A y of 131.25
    // arrives as 131 and as 131.25.
    m_Render->resizeWithWidth(DisplayViewPixels(fit.width), DisplayViewPixels(fit.height),
                              DisplayViewPixels(fit.x), DisplayViewPixels(fit.y), true, fit);
  }
}

void MacDisplayView::drawView() {
  std::lock_guard<std::recursive_mutex> lock(video_layer_->ContextLock());
  // The lock is held through the call, so SetRender on another thread waits for the picture to
  // finish and the old renderer is not called from here afterwards.
  if (m_Render != nullptr) m_Render->render();
}

QVSRect MacDisplayView::Frame() {
  std::lock_guard<std::recursive_mutex> lock(video_layer_->ContextLock());
  return frame_;
}

QVSRect MacDisplayView::Bounds() {
  std::lock_guard<std::recursive_mutex> lock(video_layer_->ContextLock());
  return QVSRect{0, 0, frame_.width, frame_.height};
}

void MacDisplayView::setFrameSize(float width, float height) {
  std::lock_guard<std::recursive_mutex> lock(video_layer_->ContextLock());
  frame_.width = width;
  frame_.height = height;
  reshape();
}

QVSRect MacDisplayView::calcRect(const QVSRect& rect) {
  std::lock_guard<std::recursive_mutex> lock(video_layer_->ContextLock());
  QVSRect fit = rect;
  // Also catches NaN; without a picture size the ratios below would divide by zero.
  if (!(orig_width_ > 0) || !(orig_height_ > 0)) return fit;
  const float rx = rect.width / orig_width_;
  const float ry = rect.height / orig_height_;
  // The smaller ratio limits the size. A 1920 × 1080 picture in 800 × 600 has rx 0.417 and ry
  // 0.556, so the width stays 800, the height becomes 450 and y becomes 75.
  if (rx > ry) {
    fit.width = orig_width_ * ry;
    fit.x = (rect.width - fit.width) / 2;
  } else if (rx < ry) {
    fit.height = orig_height_ * rx;
    fit.y = (rect.height - fit.height) / 2;
  }
  return fit;
}

void MacDisplayView::setOrigSize(float width, float height) {
  std::lock_guard<std::recursive_mutex> lock(video_layer_->ContextLock());
  orig_width_ = width;
  orig_height_ = height;
}

void MacDisplayView::setAnimationFrameInterval(int64_t interval) {
  std::lock_guard<std::recursive_mutex> lock(video_layer_->ContextLock());
  if (interval <= 0) return;
  animation_frame_interval_ = interval;
  if (m_bAnimating) {
    // startAnimation returns early while the flag is set, so it must be cleared first for the
    // layer to be marked for a redraw.
    stopAnimation();
    startAnimation();
  }
}

int64_t MacDisplayView::animationFrameInterval() {
  std::lock_guard<std::recursive_mutex> lock(video_layer_->ContextLock());
  return animation_frame_interval_;
}

void MacDisplayView::setVisibleArea(const QVSRect& rect) {
  std::lock_guard<std::recursive_mutex> lock(video_layer_->ContextLock());
  const QVSRect bounds{0, 0, frame_.width, frame_.height};
  // Bounds of 100 × 100 and a rectangle of 50 × 50 at (80, 90) leave 20 × 10 at (80, 90). The clip
  // uses the frame as it is now; setFrameSize does not repeat it.
  const float left = std::max(bounds.x, rect.x);
  const float top = std::max(bounds.y, rect.y);
  const float right = std::min(bounds.x + bounds.width, rect.x + rect.width);
  const float bottom = std::min(bounds.y + bounds.height, rect.y + rect.height);
  // Rectangles that do not meet intersect in the empty rectangle.
  if (right <= left || bottom <= top) {
    visible_area_ = QVSRect{};
  } else {
    visible_area_ = QVSRect{left, top, right - left, bottom - top};
  }
}

QVSRect MacDisplayView::visibleArea() {
  std::lock_guard<std::recursive_mutex> lock(video_layer_->ContextLock());
  return visible_area_;
}

RenderHostView* MacDisplayView::Superview() {
  std::lock_guard<std::recursive_mutex> lock(RenderHostView::TreeLock());
  return superview_;
}

void MacDisplayView::removeFromSuperview() {
  std::lock_guard<std::recursive_mutex> lock(RenderHostView::TreeLock());
  if (superview_ != nullptr) superview_->RemoveSubviewLocked(this);
}

void MacDisplayView::setAutoresizingMask(unsigned mask) {
  std::lock_guard<std::recursive_mutex> lock(video_layer_->ContextLock());
  autoresizing_mask_ = mask;
}

unsigned MacDisplayView::AutoresizingMask() {
  std::lock_guard<std::recursive_mutex> lock(video_layer_->ContextLock());
  return autoresizing_mask_;
}

void MacDisplayView::setWantsLayer(bool wants) {
  std::lock_guard<std::recursive_mutex> lock(video_layer_->ContextLock());
  wants_layer_ = wants;
}

bool MacDisplayView::WantsLayer() {
  std::lock_guard<std::recursive_mutex> lock(video_layer_->ContextLock());
  return wants_layer_;
}
