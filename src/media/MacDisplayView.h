// The view a video renderer draws into, kept headless: its frame, the animation
// switch that lets pictures through, the aspect fit of the picture into its bounds
// and its place in a host view. It owns its layer, whose context lock guards the
// renderer's drawing state; drawing itself is left to the window layer, which asks
// the renderer for its pictures.
//
// Threading: the frame, the animation state, the picture size and the renderer
// pointer are guarded by the layer's context lock; the host is guarded by the view
// tree's lock (RenderHostView::TreeLock). Any thread may call; the view must not be
// destroyed while another thread uses it.
#pragma once

#include <cstdint>
#include <memory>

#include "media/MacDisplayVideoLayer.h"
#include "media/QVSRect.h"

class RenderHostView;
class VideoFrameRenderMac;

class MacDisplayView {
 public:
  // Autoresizing: flexible width and height.
  static constexpr unsigned kFlexibleWidthHeight = 18;

  explicit MacDisplayView(const QVSRect& frame);
  // Leaves its host (with its layer).
  ~MacDisplayView();
  MacDisplayView(const MacDisplayView&) = delete;
  MacDisplayView& operator=(const MacDisplayView&) = delete;

  // The renderer the view draws (not owned; null: none).
  void SetRender(VideoFrameRenderMac* render);
  // The layer, whose context lock stands for the drawing context's.
  MacDisplayVideoLayer* Layer() { return video_layer_.get(); }

  void startAnimation();
  void stopAnimation();
  bool IsAnimating();
  // Stops the animation and leaves the host.
  void cleanup();
  // Fits the picture into the bounds and gives the renderer its new viewport.
  void reshape();
  // Has the renderer draw its current picture.
  void drawView();

  QVSRect Frame();
  QVSRect Bounds();
  // Stores the size, then reshapes.
  void setFrameSize(float width, float height);
  // |rect| shrunk to the picture's aspect ratio and centred; unchanged without a
  // picture size or for equal ratios.
  QVSRect calcRect(const QVSRect& rect);
  void setOrigSize(float width, float height);
  // Values <= 0 are ignored; a change while animating restarts the animation.
  void setAnimationFrameInterval(int64_t interval);
  int64_t animationFrameInterval();
  // Stores the part of |rect| inside the bounds.
  void setVisibleArea(const QVSRect& rect);
  QVSRect visibleArea();

  RenderHostView* Superview();
  void removeFromSuperview();
  void setAutoresizingMask(unsigned mask);
  unsigned AutoresizingMask();
  void setWantsLayer(bool wants);
  bool WantsLayer();

 private:
  friend class RenderHostView;

  std::unique_ptr<MacDisplayVideoLayer> video_layer_;
  QVSRect frame_;                         // guarded by the context lock
  bool m_bAnimating = false;              // guarded by the context lock
  int64_t animation_frame_interval_ = 1;  // guarded by the context lock
  float orig_width_ = 0;                  // guarded by the context lock
  float orig_height_ = 0;                 // guarded by the context lock
  QVSRect visible_area_;                  // guarded by the context lock
  bool is_scaled_ = false;                // guarded by the context lock
  unsigned autoresizing_mask_ = 0;        // guarded by the context lock
  bool wants_layer_ = false;              // guarded by the context lock
  VideoFrameRenderMac* m_Render = nullptr;  // guarded by the context lock
  RenderHostView* superview_ = nullptr;     // guarded by RenderHostView::TreeLock()
};
