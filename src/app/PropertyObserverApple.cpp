/*
 * Converts both values of a property change and hands them to the selector on the calling thread,
 * without touching the core values.
 */
#include "app/PropertyObserverApple.h"

#include <utility>

#include "app/QVObjConversion.h"

PropertyObserverApple::PropertyObserverApple(TwoObjectSelector selector)
    : m_Selector(std::move(selector)) {}

void PropertyObserverApple::OnPropertyChanged(const std::string&, QVObj& old_value,
                                              QVObj& new_value) {
  if (!m_Selector) return;
  // The selector may write to its second argument, so it gets a named local; what it writes there
  // is dropped.
  QVariant after = NSObjectFromQVObj(new_value);
  m_Selector(NSObjectFromQVObj(old_value), after);
}
