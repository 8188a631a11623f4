// The pool of display views into which features that show received video draw.
// The user interface hands the pool its views (SetDisplayViews) and, through a
// display-view controller, decides the display mode and whether a view may be used;
// features acquire a view by id and release it when they stop. Until a controller
// is set the mode stays -1 after Reset and every acquisition yields no view.
//
// The player makes the one pool of the process; construction makes the new pool
// the process-wide one (GetInstance), destruction clears that when it is this pool.
//
// View ids per display mode: 1: 0-1, 2: 0-2, 3: 0-4, 4: 0-16; other modes none.
//
// Ownership: the pool owns neither the controller nor the views.
//
// Threading: every call is safe from any thread; one recursive lock serialises
// them. SetDisplayMode releases the lock while the controller changes the mode and
// refuses acquisitions and other mode changes meanwhile. AcquireDisplayView and
// ReleaseDisplayView call the controller with the lock held; the mode-1
// notification "QV_Display_DefaultDisplayView" is posted with the lock held.
#pragma once

#include <cstdint>
#include <vector>

#include "base/CriticalSection.h"

class Map;
class QVGUIDisplayViewController;

inline constexpr char kQVDisplayDefaultDisplayView[] = "QV_Display_DefaultDisplayView";

class QVDisplayViewManager {
 public:
  static constexpr int32_t kNoDisplayMode = -1;

  QVDisplayViewManager();
  virtual ~QVDisplayViewManager();
  QVDisplayViewManager(const QVDisplayViewManager&) = delete;
  QVDisplayViewManager& operator=(const QVDisplayViewManager&) = delete;

  // The most recently constructed live pool, or null.
  static QVDisplayViewManager* GetInstance();

  // Display mode := -1; true.
  bool Reset();
  // The view of |id| marked in use, or null: during a mode change, for an id the
  // mode does not allow or the pool has no view for, for a view in use, or when the
  // controller refuses (or none is set).
  void* AcquireDisplayView(int32_t id);
  // Marks the view free, telling the controller when it was in use. Ids outside the
  // pool are ignored.
  void ReleaseDisplayView(int32_t id);
  // The same controller again: true. Refused (false) while a view is in use;
  // otherwise forgets the views and keeps |controller| (not owned; null removes it).
  bool SetController(QVGUIDisplayViewController* controller);
  // The controller set last (null: none).
  QVGUIDisplayViewController* GetController();
  int32_t GetDisplayMode();
  // False without a controller, while a view is in use or another change runs;
  // true at once for the current mode; otherwise what the controller answers.
  bool SetDisplayMode(int32_t mode);
  // Replaces the views with those of |views| (decimal view id -> pointer value);
  // entries with an id outside 0..size-1 or not a pointer are ignored. Views in
  // use are dropped without telling the controller. True.
  bool SetDisplayViews(Map& views);

 private:
  static bool IdAllowed(int32_t mode, int32_t id);

  talk_base::CriticalSection lock_;
  QVGUIDisplayViewController* controller_ = nullptr;  // guarded by lock_
  std::vector<void*> views_;                          // guarded by lock_
  std::vector<bool> in_use_;                          // guarded by lock_
  int32_t display_mode_ = kNoDisplayMode;             // guarded by lock_
  bool mode_change_in_progress_ = false;              // guarded by lock_
};
