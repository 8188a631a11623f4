/*
 * Converts bytes to hexadecimal text and back, two digits per byte with the high half first.
 */
#include "base/Hex.h"

namespace talk_base {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string HexEncode(ByteView data) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (size_t i = 0; i < data.size(); ++i) {
    out.push_back(kDigits[data.data()[i] >> 4]);
    out.push_back(kDigits[data.data()[i] & 0x0f]);
  }
  return out;
}

bool HexDecode(std::string_view hex, std::string* out) {
  out->clear();
  if (hex.size() % 2 != 0) return false;
  // Filled apart from |out|, so a bad digit midway leaves |out| empty, not half written.
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int high = HexValue(hex[i]);
    int low = HexValue(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    // For "1f", high is 1 and low is 15: (1 << 4) | 15 = 31.
    bytes.push_back(static_cast<char>((high << 4) | low));
  }
  *out = std::move(bytes);
  return true;
}

}  // namespace talk_base
