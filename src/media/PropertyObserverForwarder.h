// A property-sheet observer that forwards changes to a target observer until it is
// unlinked. A sheet may still call an observer after its removal (a set that began
// before it), so a component whose life can end before the sheet's registers a
// forwarder, which the sheet keeps (QVPropertySheet::Retain), instead of itself.
//
// Threading: OnPropertyChanged runs on the setting threads; Unlink on any thread.
// The link is guarded by a mutex that is held while the target is called, so once
// Unlink has returned the target is never called again and no call is in progress.
// The target must not call Unlink from inside its OnPropertyChanged.
#pragma once

#include <mutex>
#include <string>

#include "core/QVObj.h"
#include "core/QVPropertyObserver.h"

class PropertyObserverForwarder : public QVPropertyObserver {
 public:
  explicit PropertyObserverForwarder(QVPropertyObserver* target) : target_(target) {}

  void OnPropertyChanged(const std::string& key, QVObj& old_value, QVObj& new_value) override;
  // Stops forwarding; returns after a call in progress has finished.
  void Unlink();

 private:
  std::mutex mutex_;
  QVPropertyObserver* target_;  // guarded by mutex_
};
