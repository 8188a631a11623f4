// Where a test helper was called from, for the failures it reports at its caller:
// take it as a defaulted argument `CallSite where = CallSite::Here()`. In place of
// std::source_location, which clang 14 cannot compile with libstdc++ 12's header.
#pragma once

namespace qvtest {

struct CallSite {
  static constexpr CallSite Here(const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    return {file, line};
  }
  const char* file;
  int line;
};

}  // namespace qvtest
