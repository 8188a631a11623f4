/*
 * Converts between bytes and Base64 text in groups of four characters, each full group standing
 * for three bytes. Decode, DecodeLenient and DecodeToBuffer all go through DecodeAny, which picks
 * the strict or the lenient loop by mode; both loops gather sextets and pass each group to
 * EmitGroup. The functions keep no state between calls.
 */
#include "base/Base64.h"

#include <algorithm>
#include <cstring>

namespace talk_base {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Sextet value of an alphabet character, -1 for anything else.
int Sextet(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool IsAsciiSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Appends the bytes of up to four sextets; |count| is 2, 3 or 4.
void EmitGroup(const int* sextets, int count, std::string* out) {
  // Missing sextets count as zero, so the bytes sit at fixed places in the 24 bits. For "TQ" the
  // sextets 19 and 16 give 0x4D0000, and a count of 2 emits only 0x4D, "M".
  uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) bits = (bits << 6) | static_cast<uint32_t>(i < count ? sextets[i] : 0);
  out->push_back(static_cast<char>((bits >> 16) & 0xff));
  if (count >= 3) out->push_back(static_cast<char>((bits >> 8) & 0xff));
  if (count >= 4) out->push_back(static_cast<char>(bits & 0xff));
}

void DecodeLenientInto(std::string_view text, std::string* out) {
  int group[4];
  int count = 0;
  for (unsigned char c : text) {
    if (c == '=') break;
    int v = Sextet(c);
    if (v < 0) continue;
    group[count++] = v;
    if (count == 4) {
      EmitGroup(group, 4, out);
      count = 0;
    }
  }
  // One leftover sextet holds 6 bits, too few for a byte, and is dropped.
  if (count >= 2) EmitGroup(group, count, out);
}

bool DecodeStrictInto(std::string_view text, bool skip_space, std::string* out) {
  int group[4];
  int count = 0;   // characters of the current group, padding included
  int padding = 0; // "=" seen in the current group
  bool finished = false;
  for (unsigned char c : text) {
    if (skip_space && IsAsciiSpace(c)) continue;
    if (finished) return false;  // anything after the padded last group
    if (c == '=') {
      // Padding may stand only in positions 3 and 4 of a group.
      if (count < 2) return false;
      ++padding;
      ++count;
    } else {
      int v = Sextet(c);
      if (v < 0 || padding > 0) return false;
      // Padding was refused above, so count is still the number of sextets stored and indexes the
      // next free place.
      group[count++] = v;
    }
    if (count == 4) {
      // Two characters carry 12 bits for one byte, leaving 4 spare; three carry 18 for two bytes,
      // leaving 2. "TQ==" passes because Q is 16 and 16 & 0x0f is 0; "TR==" fails because 17 &
      // 0x0f is 1.
      int data = 4 - padding;
      if (padding > 0) {
        // Canonical form: the bits that fall beyond the last byte must be zero.
        int unused_mask = data == 2 ? 0x0f : 0x03;
        if ((group[data - 1] & unused_mask) != 0) return false;
        finished = true;
      }
      EmitGroup(group, data, out);
      count = 0;
      padding = 0;
    }
  }
  // A group left open, as in "TQ" or "TQ=", fails; empty text passes.
  return count == 0;
}

bool DecodeAny(std::string_view text, Base64::DecodeMode mode, std::string* out) {
  out->clear();
  out->reserve(text.size() / 4 * 3 + 3);
  bool ok = true;
  switch (mode) {
    case Base64::DecodeMode::kStrict:
      ok = DecodeStrictInto(text, false, out);
      break;
    case Base64::DecodeMode::kSkipWhitespace:
      ok = DecodeStrictInto(text, true, out);
      break;
    case Base64::DecodeMode::kLenient:
      DecodeLenientInto(text, out);
      break;
  }
  // Groups ahead of the faulty one may already have been appended.
  if (!ok) out->clear();
  return ok;
}

}  // namespace

std::string Base64::Encode(ByteView data) {
  std::string out;
  out.reserve(EncodedLength(data.size()));
  const uint8_t* p = data.data();
  size_t n = data.size();
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    uint32_t bits = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
    out.push_back(kAlphabet[(bits >> 18) & 63]);
    out.push_back(kAlphabet[(bits >> 12) & 63]);
    out.push_back(kAlphabet[(bits >> 6) & 63]);
    out.push_back(kAlphabet[bits & 63]);
  }
  // One or two bytes remain: one gives two characters and "==", two give three and "=".
  if (i < n) {
    uint32_t bits = uint32_t{p[i]} << 16;
    if (i + 1 < n) bits |= uint32_t{p[i + 1]} << 8;
    out.push_back(kAlphabet[(bits >> 18) & 63]);
    out.push_back(kAlphabet[(bits >> 12) & 63]);
    out.push_back(i + 1 < n ? kAlphabet[(bits >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

bool Base64::Decode(std::string_view text, DecodeMode mode, std::string* out) {
  return DecodeAny(text, mode, out);
}

std::string Base64::DecodeLenient(std::string_view text) {
  std::string out;
  DecodeAny(text, DecodeMode::kLenient, &out);
  return out;
}

bool Base64::DecodeToBuffer(std::string_view text, DecodeMode mode, void* out, size_t capacity,
                            size_t* decoded_length) {
  std::string bytes;
  bool ok = DecodeAny(text, mode, &bytes);
  // After a failed decode bytes is empty, so this reports 0.
  if (decoded_length) *decoded_length = bytes.size();
  if (!ok) return false;
  size_t n = std::min(bytes.size(), capacity);
  // Skipping a zero-length copy lets a caller pass null with capacity 0.
  if (n > 0) std::memcpy(out, bytes.data(), n);
  return true;
}

}  // namespace talk_base
