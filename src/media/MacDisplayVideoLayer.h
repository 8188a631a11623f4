// The layer behind a display view. Without OpenGL it keeps what the window layer
// needs to draw: the context lock under which the renderer changes its pictures and
// drawing state, whether a redraw is due, and the display-mask bookkeeping of the
// pixel formats asked for.
//
// Threading: the context lock is recursive and may be taken on any thread; the
// renderer, the view and the window layer take it around every change and read.
// The needs-display mark is atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

class MacDisplayView;

class MacDisplayVideoLayer {
 public:
  explicit MacDisplayVideoLayer(MacDisplayView* view);
  MacDisplayVideoLayer(const MacDisplayVideoLayer&) = delete;
  MacDisplayVideoLayer& operator=(const MacDisplayVideoLayer&) = delete;

  std::recursive_mutex& ContextLock() { return context_lock_; }

  // Records the mask of the first pixel format; a later, different mask asks for
  // the video to be restarted and becomes the recorded one.
  void openGLPixelFormatForDisplayMask(uint32_t mask);
  uint32_t origMask();
  bool needRestartVideo();

  bool canDrawInOpenGLContext() const { return true; }
  // Draws the view (its renderer's current picture).
  void drawInOpenGLContext();

  void setNeedsDisplay() { needs_display_.store(true); }
  // Whether a redraw was asked for since the last call; clears the mark.
  bool TakeNeedsDisplay() { return needs_display_.exchange(false); }

 private:
  MacDisplayView* const view_;
  std::recursive_mutex context_lock_;
  bool have_mask_ = false;           // guarded by context_lock_
  uint32_t orig_mask_ = 0;           // guarded by context_lock_
  bool need_restart_video_ = false;  // guarded by context_lock_
  std::atomic<bool> needs_display_{false};
};
