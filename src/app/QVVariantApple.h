// The facade's small argument value of QVPlayerAppleTranslator::Command: one owned
// QVVariant record of kind 1 (unsigned integer), 2 (pointer) or 3 (boolean).
//
// Threading: a value.
#pragma once

#include <cstdint>

#include "player/QVVariant.h"

class QVVariantApple {
 public:
  static QVVariantApple initWithint(uint32_t value);
  static QVVariantApple initWithbool(bool value);
  static QVVariantApple initWithptr(void* value);

  uint32_t intValue() const { return m_Variant.m_UIntValue; }
  bool boolValue() const { return m_Variant.m_BoolValue; }
  void* ptrValue() const { return m_Variant.m_PtrValue; }
  const QVVariant& GetVariant() const { return m_Variant; }

 private:
  QVVariant m_Variant;
};
