/*
 * Both methods take the same mutex, so a change is either delivered in full before the target is
 * cleared or silently dropped.
 */
#include "media/PropertyObserverForwarder.h"

void PropertyObserverForwarder::OnPropertyChanged(const std::string& key, QVObj& old_value,
                                                  QVObj& new_value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (target_ != nullptr) target_->OnPropertyChanged(key, old_value, new_value);
}

void PropertyObserverForwarder::Unlink() {
  std::lock_guard<std::mutex> lock(mutex_);
  target_ = nullptr;
}
