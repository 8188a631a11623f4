// Call names of asynchronous commands and jobs: "_<serial><kind><name>", where kind
// is "_E_" for an event (return) call and "_C_" for a control call.
#pragma once

#include <cstdint>
#include <string>

// The serial of the next call name: 1 first, then up to INT32_MAX and round again.
// Commands and jobs draw from this one process-wide counter, so a command's "_5_E_X"
// and a job's "_5_E_X" are never pending at once on one connection, where a return
// would reach the wrong receiver. Thread-safe.
int NextCallSerial();

inline constexpr const char* kEventCallKind = "_E_";
inline constexpr const char* kControlCallKind = "_C_";

inline std::string MakeCallName(uint32_t serial, const char* kind, const std::string& name) {
  // Appended piece by piece: GCC 12 reports a false -Wrestrict on chained
  // operator+ of strings at -O2.
  std::string result("_");
  result += std::to_string(serial);
  result += kind;
  result += name;
  return result;
}
