// Checks shared by the fuzz targets: a failed expectation aborts, which libFuzzer
// reports as a crash with the input that caused it.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "wire/WireResults.h"

namespace fuzzsupport {

inline void Require(bool condition) {
  if (!condition) std::abort();
}

// Whether a fixed text field ends within its width.
inline bool Terminated(const char* field, size_t width) {
  return std::memchr(field, 0, width) != nullptr;
}

// Runs |encode| (int(void** body)), which composes into a malloc'd body, and moves
// the text into *text. False when the encoder refused (it must then leave no body).
template <typename Encode>
bool TakeComposedText(Encode encode, std::string* text) {
  void* body = nullptr;
  const int length = encode(&body);
  if (length == kEncodeRefused) {
    Require(body == nullptr);
    return false;
  }
  Require(length > 0 && body != nullptr);
  text->assign(static_cast<const char*>(body), static_cast<size_t>(length));
  std::free(body);
  return true;
}

}  // namespace fuzzsupport
