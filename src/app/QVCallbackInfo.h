// The holder of an event observer (with its selector) that the command assistant
// passes as a command's user data; shared, so a command the controller refuses
// frees it with its receiver.
//
// Threading: immutable after construction.
#pragma once

#include <QMetaType>

#include <memory>
#include <utility>

#include "app/FacadeSelectors.h"

class QVCallbackInfo {
 public:
  explicit QVCallbackInfo(TwoObjectSelector selector) : m_Selector(std::move(selector)) {}

  const TwoObjectSelector& Selector() const { return m_Selector; }

 private:
  const TwoObjectSelector m_Selector;
};

Q_DECLARE_METATYPE(std::shared_ptr<QVCallbackInfo>)
