// Base64 of RFC 4648: the standard alphabet (A-Z, a-z, 0-9, "+", "/") with "="
// padding. Encoding always pads and never breaks lines.
//
// Decoding has three modes, because the system reads Base64 from two kinds of
// source: texts it wrote itself (kStrict) and fields from peers, which it reads
// leniently because peers may put stray characters into them (kLenient):
// - kStrict: alphabet characters only; the length is a multiple of 4; "=" appears
//   only as the last one or two characters of the last group; the unused low bits
//   of the last character are zero (one canonical text per byte string). The empty
//   text decodes to no bytes.
// - kSkipWhitespace: kStrict after removing ASCII white space (blank, tab, CR, LF,
//   VT, FF) from anywhere in the text.
// - kLenient: never fails. Characters outside the alphabet are skipped; decoding
//   stops at the first "="; padding may be absent, so the text may end after any
//   character: a last group of 2 or 3 characters gives 1 or 2 bytes, a single
//   leftover character gives none. Unused low bits are ignored.
//
// Threading: every function is safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/ByteView.h"

namespace talk_base {

class Base64 {
 public:
  enum class DecodeMode { kStrict, kSkipWhitespace, kLenient };

  static std::string Encode(ByteView data);
  // Length of Encode's output for |length| input bytes.
  static size_t EncodedLength(size_t length) { return (length + 2) / 3 * 4; }

  // Decodes into |out| (bytes in a string). Returns false, with |out| empty, when
  // the text breaks the rules of |mode|.
  static bool Decode(std::string_view text, DecodeMode mode, std::string* out);
  static std::string DecodeLenient(std::string_view text);

  // Decodes into the fixed buffer |out| of |capacity| bytes: writes the first
  // min(decoded length, capacity) bytes and never more; *decoded_length (may be
  // null) gets the full decoded length, so a caller sees that bytes were cut off.
  // Returns false, writing nothing and setting *decoded_length to 0, when the text
  // breaks the rules of |mode|.
  static bool DecodeToBuffer(std::string_view text, DecodeMode mode, void* out, size_t capacity,
                             size_t* decoded_length);
};

}  // namespace talk_base
