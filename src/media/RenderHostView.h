// A view of the window layer into which a renderer places its display view: a
// headless stand-in for the platform's view tree that records its subviews and the
// layers added to its layer. The display-view pool hands these out (as untyped
// view pointers) and the window layer shows what they hold.
//
// Ownership: a host owns neither its subviews nor their layers. A subview leaving
// (destroyed, cleaned up or added to another host) removes itself and its layer; a
// host destroyed first detaches its subviews.
//
// Threading: the whole view tree is guarded by one recursive lock (TreeLock), so
// hosts and display views may be used from any thread.
#pragma once

#include <mutex>
#include <vector>

#include "media/QVSRect.h"

class MacDisplayView;
class MacDisplayVideoLayer;

class RenderHostView {
 public:
  explicit RenderHostView(const QVSRect& frame);
  ~RenderHostView();
  RenderHostView(const RenderHostView&) = delete;
  RenderHostView& operator=(const RenderHostView&) = delete;

  // {0, 0, frame width, frame height}.
  QVSRect Bounds() const;
  // Adds |view| once; a view in another host moves here (with its layer).
  void AddSubview(MacDisplayView* view);
  // Adds |layer| to this host's layer once.
  void AddSublayer(MacDisplayVideoLayer* layer);
  std::vector<MacDisplayView*> Subviews();
  std::vector<MacDisplayVideoLayer*> Sublayers();

  static std::recursive_mutex& TreeLock();

 private:
  friend class MacDisplayView;
  // Removes |view| and its layer (TreeLock held).
  void RemoveSubviewLocked(MacDisplayView* view);

  const QVSRect frame_;
  std::vector<MacDisplayView*> subviews_;         // guarded by TreeLock()
  std::vector<MacDisplayVideoLayer*> sublayers_;  // guarded by TreeLock()
};
