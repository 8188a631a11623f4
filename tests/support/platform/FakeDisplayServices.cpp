/*
 * Answers display queries from a table the test supplies and lets mode switches change that table.
 * Queries look a display up by id under mutex_ and return copies, so results stay valid after the
 * table is replaced. SetMode updates the entry under the lock and then announces the change
 * through callbacks_, which is used outside mutex_ throughout.
 */
#include "support/platform/FakeDisplayServices.h"

#include <algorithm>

namespace qvtest {

void FakeDisplayServices::SetDisplays(std::vector<Display> displays) {
  std::lock_guard<std::mutex> lock(mutex_);
  displays_ = std::move(displays);
}

void FakeDisplayServices::SetReports(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  reports_ = on;
}

void FakeDisplayServices::SetAvailable(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  available_ = on;
}

// Passes id and flags on unchecked, so a test can report a display that is not in the table, for
// example one just removed.
void FakeDisplayServices::Report(uint32_t id, uint32_t flags) { callbacks_.Dispatch(id, flags); }

std::vector<std::pair<uint32_t, uint32_t>> FakeDisplayServices::SetModeCalls() {
  std::lock_guard<std::mutex> lock(mutex_);
  return set_calls_;
}

// Call with mutex_ held. The pointer refers into displays_ and is valid only until the lock is
// released, since SetDisplays replaces the vector. With duplicate ids the first entry wins.
FakeDisplayServices::Display* FakeDisplayServices::FindLocked(uint32_t id) {
  auto it = std::find_if(displays_.begin(), displays_.end(),
                         [id](const Display& d) { return d.id == id; });
  return it == displays_.end() ? nullptr : &*it;
}

// The flag affects this answer only: the other queries and SetMode keep working while it is false.
bool FakeDisplayServices::IsAvailable() {
  std::lock_guard<std::mutex> lock(mutex_);
  return available_;
}

std::vector<uint32_t> FakeDisplayServices::OnlineDisplays(size_t max) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<uint32_t> ids;
  for (const Display& d : displays_) {
    if (ids.size() < max) ids.push_back(d.id);
  }
  return ids;
}

uint32_t FakeDisplayServices::MainDisplay() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The first entry of the table is the main display; 0 stands for an empty table.
  return displays_.empty() ? 0 : displays_.front().id;
}

bool FakeDisplayServices::Bounds(uint32_t id, DisplayRect* bounds) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Display* d = FindLocked(id);
  if (d == nullptr) return false;
  *bounds = d->bounds;
  return true;
}

double FakeDisplayServices::ScaleFactor(uint32_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Display* d = FindLocked(id);
  // An unknown id gets 1.0, the same as a display left at its default scale.
  return d == nullptr ? 1.0 : d->scale;
}

std::vector<DisplayMode> FakeDisplayServices::Modes(uint32_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Display* d = FindLocked(id);
  return d == nullptr ? std::vector<DisplayMode>() : d->modes;
}

// Returns false for an unknown id, and also when current names no entry in the display's modes,
// leaving *mode untouched in both cases.
bool FakeDisplayServices::CurrentMode(uint32_t id, DisplayMode* mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Display* d = FindLocked(id);
  if (d == nullptr) return false;
  for (const DisplayMode& m : d->modes) {
    if (m.mode == d->current) {
      *mode = m;
      return true;
    }
  }
  return false;
}

bool FakeDisplayServices::SetMode(uint32_t id, uint32_t mode) {
  bool report = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded before any check, so SetModeCalls also lists calls that fail for an unknown display
    // or mode.
    set_calls_.emplace_back(id, mode);
    Display* d = FindLocked(id);
    if (d == nullptr) return false;
    auto it = std::find_if(d->modes.begin(), d->modes.end(),
                           [mode](const DisplayMode& m) { return m.mode == mode; });
    if (it == d->modes.end()) return false;
    // Only the size follows the mode; the origin of the bounds stays. Choosing the mode already in
    // use still succeeds and is reported.
    d->current = mode;
    d->bounds.width = it->width;
    d->bounds.height = it->height;
    // Copied under the lock and used after it is released, so a callback can query this object,
    // and see the new mode, without deadlocking on mutex_.
    report = reports_;
  }
  if (report) {
    callbacks_.Dispatch(id, kDisplayBeginConfigurationFlag);
    callbacks_.Dispatch(id, kDisplaySetModeFlag | kDisplayDesktopShapeChangedFlag);
  }
  return true;
}

uint64_t FakeDisplayServices::AddReconfigurationCallback(ReconfigurationCallback callback) {
  return callbacks_.Add(std::move(callback));
}

void FakeDisplayServices::RemoveReconfigurationCallback(uint64_t token) {
  callbacks_.Remove(token);
}

}  // namespace qvtest
