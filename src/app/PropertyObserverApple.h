// The property bridge's adapter: a property change reaches a facade selector as
// (old value, new value), each converted by the facade's rules (a value the key did
// not have yet arrives as an invalid QVariant); the key is not passed.
//
// Threading: called on the thread that changes the property.
#pragma once

#include "app/FacadeSelectors.h"
#include "core/QVPropertyObserver.h"

class PropertyObserverApple : public QVPropertyObserver {
 public:
  explicit PropertyObserverApple(TwoObjectSelector selector);

  void OnPropertyChanged(const std::string& key, QVObj& old_value, QVObj& new_value) override;

 private:
  const TwoObjectSelector m_Selector;
};
