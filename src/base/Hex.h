// Hexadecimal text of byte strings.
#pragma once

#include <string>
#include <string_view>

#include "base/ByteView.h"

namespace talk_base {

// Two lower-case hexadecimal digits per byte ("00ff10").
std::string HexEncode(ByteView data);

// Decodes pairs of hexadecimal digits (either case) into bytes. Returns false and
// leaves |out| empty when the text has an odd length or a non-hexadecimal character.
bool HexDecode(std::string_view hex, std::string* out);

}  // namespace talk_base
