// Readable names for table-driven cases: letters and digits of the first 40
// characters kept, everything else "_" ("empty" for an empty text).
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace qvtest {

inline std::string CaseLabel(std::string_view text) {
  std::string out;
  for (char c : text.substr(0, 40)) {
    out.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
  }
  return out.empty() ? "empty" : out;
}

}  // namespace qvtest
