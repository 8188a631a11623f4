/*
 * Turns in-memory values into the peers' wire form and back: bounded text fields, clamped and
 * byte-ordered integers, and the names, numbers and bodies of their XML. The functions share no
 * state, so they can be called in any order. On the way out, SetTextAttr lets text into an element
 * only after IsXmlText has passed it, and ComposeBody prints the finished tree into one block for
 * the caller. On the way in, LowerName, ParseInt and ParseBool report no errors: text they do not
 * recognise becomes an ordinary value such as 0 or false.
 */
#include "wire/WireFields.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/Check.h"
#include "base/Logging.h"
#include "base/XmlElement.h"
#include "base/XmlParseContext.h"
#include "wire/QVPacketHeader.h"
#include "wire/WireResults.h"

std::string_view WireFields::FieldText(const char* field, size_t width) {
  if (field == nullptr || width == 0) return {};
  const void* end = std::memchr(field, 0, width);
  const size_t length = end ? static_cast<size_t>(static_cast<const char*>(end) - field) : width;
  return std::string_view(field, length);
}

// With a width of 4 and the five bytes 61 62 E2 82 AC, n starts at 3. Byte 3 (82) continues a
// character, so n drops to 2, where E2 starts one. The field then holds 61 62 00 00 and the answer
// is true.
bool WireFields::StoreText(std::string_view text, char* field, size_t width, bool utf8) {
  QV_DCHECK(width > 0);
  size_t n = text.size() < width - 1 ? text.size() : width - 1;
  const bool cut = n < text.size();
  // Keeping [0, n) splits a character exactly when text[n] continues one.
  if (cut && utf8) {
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  // An empty view may carry a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (n > 0) std::memcpy(field, text.data(), n);
  // n is at most width - 1, so at least one zero is written and the field ends terminated.
  std::memset(field + n, 0, width - n);
  return cut;
}

uint16_t WireFields::Clamp16(int value) {
  if (value < 0) return 0;
  // A bare cast would wrap instead: 70000 would be stored as 4464, not 65535.
  return value > 0xFFFF ? uint16_t{0xFFFF} : static_cast<uint16_t>(value);
}

bool WireFields::SetTextAttr(buzz::XmlElement* element, const char* name,
                             std::string_view text, const char* what) {
  if (!IsXmlText(text)) {
    LOG(LS_ERROR) << what << " not composed: " << name << " is not valid XML text";
    return false;
  }
  element->SetAttr(name, text);
  return true;
}

bool WireFields::IsXmlText(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char lead = *p++;
    uint32_t c;
    size_t extra;
    if (lead < 0x80) {
      c = lead;
      // Leads 80 to C1 and F5 to FF match no branch: they are stray continuation bytes, overlong
      // two-byte forms or values past the Unicode range.
      extra = 0;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      c = lead & 0x1F;
      extra = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      c = lead & 0x0F;
      extra = 2;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      c = lead & 0x07;
      extra = 3;
    } else {
      return false;
    }
    // Checked before p[i] is read, so a sequence cut off at the end of the text is refused without
    // reading past it.
    if (static_cast<size_t>(end - p) < extra) return false;
    for (size_t i = 0; i < extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      c = (c << 6) | (p[i] & 0x3F);
    }
    p += extra;
    // Overlong forms, surrogates and code points past U+10FFFF.
    if ((extra == 2 && c < 0x800) || (extra == 3 && c < 0x10000) || c > 0x10FFFF) return false;
    const bool xml_char = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
                          (c >= 0xE000 && c <= 0xFFFD) || c >= 0x10000;
    if (!xml_char) return false;
  }
  return true;
}

int32_t WireFields::ParseInt(const char* text) {
  if (!text) return 0;
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  constexpr uint64_t kMaxPositive = std::numeric_limits<int64_t>::max();
  const uint64_t limit = negative ? kMaxPositive + 1 : kMaxPositive;
  uint64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    const uint64_t digit = static_cast<uint64_t>(*p - '0');
    // The division tests for overflow before multiplying. Once value reaches the limit, further
    // digits leave it there. So 4294967295 returns -1, and twenty nines saturate at 2^63 - 1,
    // whose low 32 bits also give -1.
    value = value > (limit - digit) / 10 ? limit : value * 10 + digit;
  }
  // Negating in unsigned arithmetic is defined even for 2^63, which has no positive int64_t
  // counterpart.
  const uint64_t bits = negative ? 0 - value : value;
  return static_cast<int32_t>(static_cast<uint32_t>(bits));
}

bool WireFields::ParseBool(const char* text) {
  return text && AsciiLower(text) == "true";
}

std::string WireFields::AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::string WireFields::LowerName(buzz::XmlParseContext* context, const char* name,
                                  bool is_attr) {
  return AsciiLower(context->ResolveQName(name, is_attr).Merged());
}

void WireFields::PutBE16(uint8_t* out, uint16_t value) {
  out[0] = static_cast<uint8_t>(value >> 8);
  out[1] = static_cast<uint8_t>(value);
}

void WireFields::PutBE32(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value >> 24);
  out[1] = static_cast<uint8_t>(value >> 16);
  out[2] = static_cast<uint8_t>(value >> 8);
  out[3] = static_cast<uint8_t>(value);
}

void WireFields::PutLE32(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
  out[2] = static_cast<uint8_t>(value >> 16);
  out[3] = static_cast<uint8_t>(value >> 24);
}

uint16_t WireFields::GetBE16(const uint8_t* in) {
  return static_cast<uint16_t>((in[0] << 8) | in[1]);
}

uint32_t WireFields::GetBE32(const uint8_t* in) {
  // Each byte is widened before the shift, because a plain uint8_t promotes to int and a top byte
  // of 0x80 or more would shift into its sign bit.
  return (uint32_t{in[0]} << 24) | (uint32_t{in[1]} << 16) | (uint32_t{in[2]} << 8) | in[3];
}

uint32_t WireFields::GetLE32(const uint8_t* in) {
  return (uint32_t{in[3]} << 24) | (uint32_t{in[2]} << 16) | (uint32_t{in[1]} << 8) | in[0];
}

int WireFields::ComposeBody(const buzz::XmlElement& root, void** body, const char* what) {
  *body = nullptr;
  const std::string text = root.Str();
  // The size is tested before allocating, so a refusal leaves nothing to free and |body| stays
  // null.
  if (text.size() > QVPacketHeader::kMaxPayloadLength) {
    LOG(LS_ERROR) << what << " not composed: " << text.size() << " bytes exceed "
                  << QVPacketHeader::kMaxPayloadLength;
    return kEncodeRefused;
  }
  void* block = std::malloc(text.size());
  QV_CHECK_MSG(block != nullptr, "out of memory");
  std::memcpy(block, text.data(), text.size());
  *body = block;
  return static_cast<int>(text.size());
}
