// The observer interface of PropertyManager and QVPropertySheet.
#pragma once

#include <string>

#include "core/QVObj.h"

class QVPropertyObserver {
 public:
  virtual ~QVPropertyObserver() = default;

  // Called after |key| changed, on the setting thread with no store lock held; the
  // observer may read and set properties and add or remove observers. |old_value|
  // is nil for a key the set inserted; |new_value| is the setter's own object.
  virtual void OnPropertyChanged(const std::string& key, QVObj& old_value, QVObj& new_value) {}
};
