/*
 * Keeps the two-way link between a host and its display views, plus the list of layers shown in
 * the host. Changes to the lists and to a view's superview_ are made together under TreeLock, so a
 * view names a host exactly while that host lists it.
 */
#include "media/RenderHostView.h"

#include <algorithm>

#include "media/MacDisplayView.h"

RenderHostView::RenderHostView(const QVSRect& frame) : frame_(frame) {}

// Views may outlive the host, so their back pointers are cleared before it goes.
RenderHostView::~RenderHostView() {
  std::lock_guard<std::recursive_mutex> lock(TreeLock());
  for (MacDisplayView* view : subviews_) view->superview_ = nullptr;
}

std::recursive_mutex& RenderHostView::TreeLock() {
  static std::recursive_mutex lock;
  return lock;
}

QVSRect RenderHostView::Bounds() const { return QVSRect{0, 0, frame_.width, frame_.height}; }

void RenderHostView::AddSubview(MacDisplayView* view) {
  if (view == nullptr) return;
  std::lock_guard<std::recursive_mutex> lock(TreeLock());
  if (view->superview_ == this) return;
  // A view has one host at most; leaving the old one also takes its layer off that host's list.
  if (view->superview_ != nullptr) view->superview_->RemoveSubviewLocked(view);
  subviews_.push_back(view);
  view->superview_ = this;
}

void RenderHostView::AddSublayer(MacDisplayVideoLayer* layer) {
  if (layer == nullptr) return;
  std::lock_guard<std::recursive_mutex> lock(TreeLock());
  if (std::find(sublayers_.begin(), sublayers_.end(), layer) == sublayers_.end()) {
    sublayers_.push_back(layer);
  }
}

// The list is copied under the lock, but the pointers in it do not keep the views alive.
std::vector<MacDisplayView*> RenderHostView::Subviews() {
  std::lock_guard<std::recursive_mutex> lock(TreeLock());
  return subviews_;
}

std::vector<MacDisplayVideoLayer*> RenderHostView::Sublayers() {
  std::lock_guard<std::recursive_mutex> lock(TreeLock());
  return sublayers_;
}

void RenderHostView::RemoveSubviewLocked(MacDisplayView* view) {
  subviews_.erase(std::remove(subviews_.begin(), subviews_.end(), view), subviews_.end());
  MacDisplayVideoLayer* layer = view->Layer();
  sublayers_.erase(std::remove(sublayers_.begin(), sublayers_.end(), layer), sublayers_.end());
  view->superview_ = nullptr;
}
