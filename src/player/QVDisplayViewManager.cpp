/*
 * Hands out drawing views by id under one lock. An acquisition must pass the mode's id range, the
 * stored view and the in-use mark before the controller has the last word; a release clears the
 * mark again. SetController and SetDisplayMode refuse a change while a view is in use, so views
 * must be released first. A new controller empties the view list, so SetDisplayViews has to follow
 * SetController.
 */
#include "player/QVDisplayViewManager.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "base/Logging.h"
#include "core/Map.h"
#include "core/NotificationManager.h"
#include "core/QVObj.h"
#include "player/QVGUIDisplayViewController.h"

namespace {

std::atomic<QVDisplayViewManager*> g_instance{nullptr};

// A decimal view id in the int32 range; false for anything else.
bool ParseViewId(const std::string& text, int32_t* id) {
  // Eleven characters hold the longest int32 text, "-2147483648".
  if (text.empty() || text.size() > 11) return false;
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an old error would
  // otherwise reject a good id.
  errno = 0;
  long value = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || end == nullptr || *end != '\0') return false;
  // Where long has 64 bits, "9999999999" parses without an error and is caught only here.
  if (value < INT32_MIN || value > INT32_MAX) return false;
  *id = static_cast<int32_t>(value);
  return true;
}

}  // namespace

QVDisplayViewManager::QVDisplayViewManager() { g_instance.store(this); }

QVDisplayViewManager::~QVDisplayViewManager() {
  QVDisplayViewManager* self = this;
  // Clears the slot only if it still names this pool; a pool constructed later stays registered
  // when an older one is destroyed.
  g_instance.compare_exchange_strong(self, nullptr);
}

QVDisplayViewManager* QVDisplayViewManager::GetInstance() { return g_instance.load(); }

bool QVDisplayViewManager::IdAllowed(int32_t mode, int32_t id) {
  if (id < 0) return false;
  switch (mode) {
    case 1:
      return id < 2;
    case 2:
      return id <= 2;
    case 3:
      return id < 5;
    case 4:
      return id <= 16;
    default:
      return false;
  }
}

bool QVDisplayViewManager::Reset() {
  talk_base::CritScope cs(&lock_);
  display_mode_ = kNoDisplayMode;
  return true;
}

void* QVDisplayViewManager::AcquireDisplayView(int32_t id) {
  talk_base::CritScope cs(&lock_);
  if (mode_change_in_progress_) return nullptr;
  if (!IdAllowed(display_mode_, id)) return nullptr;
  size_t index = static_cast<size_t>(id);
  if (index >= views_.size() || views_[index] == nullptr) return nullptr;
  LOG(LS_INFO) << "AcquireDisplayView, ViewID:" << id;
  if (in_use_[index]) return nullptr;
  // The controller is asked last and the mark set only after it agrees, so a refusal leaves the
  // view free for a later try.
  if (controller_ == nullptr || !controller_->AcquireDisplayView(id)) return nullptr;
  in_use_[index] = true;
  return views_[index];
}

void QVDisplayViewManager::ReleaseDisplayView(int32_t id) {
  talk_base::CritScope cs(&lock_);
  LOG(LS_INFO) << "ReleaseDisplayView, ViewID:" << id;
  if (id < 0 || static_cast<size_t>(id) >= in_use_.size()) return;
  size_t index = static_cast<size_t>(id);
  if (in_use_[index] && controller_ != nullptr) controller_->ReleaseDisplayView(id);
  in_use_[index] = false;
}

bool QVDisplayViewManager::SetController(QVGUIDisplayViewController* controller) {
  talk_base::CritScope cs(&lock_);
  if (controller == controller_) return true;
  for (bool used : in_use_) {
    if (used) return false;
  }
  views_.clear();
  in_use_.clear();
  controller_ = controller;
  return true;
}

QVGUIDisplayViewController* QVDisplayViewManager::GetController() {
  talk_base::CritScope cs(&lock_);
  return controller_;
}

int32_t QVDisplayViewManager::GetDisplayMode() {
  talk_base::CritScope cs(&lock_);
  return display_mode_;
}

bool QVDisplayViewManager::SetDisplayMode(int32_t mode) {
  talk_base::CritScope cs(&lock_);
  if (controller_ == nullptr) return false;
  // Asking for the current mode succeeds even while views are in use, and posts no second
  // notification for mode 1.
  if (mode == display_mode_) return true;
  for (bool used : in_use_) {
    if (used) return false;
  }
  if (mode_change_in_progress_) return false;
  mode_change_in_progress_ = true;
  QVGUIDisplayViewController* controller = controller_;
  // The controller may take its time (it relays the windows); acquisitions are
  // refused meanwhile through the in-progress mark.
  lock_.Leave();
  bool agreed = controller->ChangeDisplayMode(mode);
  lock_.Enter();
  if (agreed) {
    // The mode is stored only after the controller agreed; a refusal keeps the old one. For mode 1
    // the view with id 0 is announced, or null when the pool is empty.
    display_mode_ = mode;
    if (mode == 1) {
      void* first = views_.empty() ? nullptr : views_[0];
      Map info;
      info["VALUE"] = QVObj(first);
      DefaultNotificationManager()->PostNotification(kQVDisplayDefaultDisplayView, info);
    }
  }
  mode_change_in_progress_ = false;
  return agreed;
}

bool QVDisplayViewManager::SetDisplayViews(Map& views) {
  talk_base::CritScope cs(&lock_);
  // The number of entries sets the id range: keys "0", "1" and "5" give three slots, so "5" is
  // dropped and slot 2 stays null.
  views_.assign(views.size(), nullptr);
  in_use_.assign(views.size(), false);
  for (auto& [key, value] : views) {
    int32_t id = 0;
    if (!ParseViewId(key, &id)) continue;
    if (id < 0 || static_cast<size_t>(id) >= views_.size()) continue;
    // A value of another kind would make the pointer accessor throw.
    if (value.GetType() != OT_PTR) continue;
    views_[static_cast<size_t>(id)] = value.ToPointer();
  }
  return true;
}
