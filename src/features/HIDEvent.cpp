/*
 * Unpacks one fixed-size record into five signed fields, refusing null pointers and short input
 * before anything is written; bytes past the record are ignored.
 */
#include "features/HIDEvent.h"

#include "wire/WireFields.h"

bool HIDEvent::Decode(const uint8_t* data, size_t length, HIDEvent* out) {
  if (data == nullptr || out == nullptr || length < kSize) return false;
  int32_t fields[5];
  for (size_t i = 0; i < 5; ++i) {
    fields[i] = static_cast<int32_t>(WireFields::GetLE32(data + 4 * i));
  }
  out->kind = fields[0];
  out->param1 = fields[1];
  out->param2 = fields[2];
  out->param3 = fields[3];
  out->param4 = fields[4];
  return true;
}
