/*
 * Builds argument values by setting the type tag together with the one field that belongs to it;
 * the getters read their field without checking the tag, so a reader must know the kind.
 */
#include "app/QVVariantApple.h"

QVVariantApple QVVariantApple::initWithint(uint32_t value) {
  QVVariantApple variant;
  variant.m_Variant.m_Type = QVVariant::kUnsigned;
  variant.m_Variant.m_UIntValue = value;
  return variant;
}

QVVariantApple QVVariantApple::initWithbool(bool value) {
  QVVariantApple variant;
  variant.m_Variant.m_Type = QVVariant::kBool;
  variant.m_Variant.m_BoolValue = value;
  return variant;
}

QVVariantApple QVVariantApple::initWithptr(void* value) {
  QVVariantApple variant;
  variant.m_Variant.m_Type = QVVariant::kPointer;
  variant.m_Variant.m_PtrValue = value;
  return variant;
}
