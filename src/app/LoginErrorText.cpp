/*
 * Maps a log-in failure code to fixed text through a table whose order is the code order.
 */
#include "app/LoginErrorText.h"

#include <iterator>

QString LoginErrorText(int32_t code) {
  static const char* const kTexts[] = {
      "Error: FeatureNotSupport",        // 1
      "Error: Unable to connect to Server",
      "Connection already occupied",
      "Error: AuthenticationFailed",
      "Error: Command_HandlerNotFound",
      "Error: Command_ParseError",
      "Error: OtherError",               // 7
  };
  constexpr int32_t kCount = static_cast<int32_t>(std::size(kTexts));
  if (code < 1 || code > kCount) return QString();
  // Codes start at 1: code 3 reads index 2, "Connection already occupied".
  return QString::fromLatin1(kTexts[code - 1]);
}
