// The display-view pool as the window layer sees it: it sets the window-side
// controller (wrapped into the pool's controller interface), the display mode and
// the views, the latter as a map from decimal view ids to view pointers.
//
// Ownership: the pool is not owned and must outlive the adapter. The adapter owns
// the wrapper it made; at its end it takes the wrapper back from the pool, or, while
// a feature still holds a view (the pool then refuses), leaves the wrapper to the
// pool for the rest of the process so that the release still reaches it.
//
// Threading: the window layer's thread only; the pool itself is safe from any
// thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "media/QVDisplayViewControllerAppleWrapper.h"

class QVDisplayViewManager;

class QVDisplayViewManagerApple {
 public:
  explicit QVDisplayViewManagerApple(QVDisplayViewManager* manager);
  ~QVDisplayViewManagerApple();
  QVDisplayViewManagerApple(const QVDisplayViewManagerApple&) = delete;
  QVDisplayViewManagerApple& operator=(const QVDisplayViewManagerApple&) = delete;

  // Makes |controller| the pool's controller. When the pool refuses (a view is in
  // use) the new wrapper is dropped, the former one stays and false is answered.
  bool SetDisplayViewController(const QVDisplayViewControllerCallbacks& controller);
  int32_t GetDisplayMode();
  bool SetDisplayMode(int32_t mode);
  // Replaces the pool's views; keys that are not decimal ids inside the map's size
  // are ignored by the pool.
  bool SetDisplayViews(const std::map<std::string, void*>& views);

  QVDisplayViewManager* GetManager() const { return m_pManager; }
  // The wrapper the pool was last given by this adapter, or null.
  QVDisplayViewControllerAppleWrapper* GetDisplayViewControllerAppleWrapper() const {
    return m_pDisplayViewControllerAppleWrapper;
  }

 private:
  QVDisplayViewManager* const m_pManager;
  QVDisplayViewControllerAppleWrapper* m_pDisplayViewControllerAppleWrapper = nullptr;
};
