// Raised by the abstract render bases from every operation a platform renderer
// must provide and does not: what() is "You must override <operation> in a
// subclass". A caller that reaches one has used a base object, a programming error.
#pragma once

#include <stdexcept>
#include <string>

class InternalInconsistencyException : public std::logic_error {
 public:
  explicit InternalInconsistencyException(const std::string& reason)
      : std::logic_error(reason) {}
};

// Throws InternalInconsistencyException naming |operation|.
[[noreturn]] void ThrowMustOverride(const char* operation);
