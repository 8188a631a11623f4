// The value given with a user-interface command (QVPlayer::Command): a small
// tagged record whose type says which member holds the value.
#pragma once

#include <cstdint>
#include <string>

struct QVVariant {
  enum Type : int32_t {
    kUnsigned = 1,  // m_UIntValue
    kPointer = 2,   // m_PtrValue
    kBool = 3,      // m_BoolValue
  };

  int32_t m_Type = 0;
  uint32_t m_UIntValue = 0;
  void* m_PtrValue = nullptr;
  bool m_BoolValue = false;
  std::string m_String;
  int32_t m_IntValue = 0;
};
