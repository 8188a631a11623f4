// Field helpers shared by the authentication and LAN advertisement codecs: fixed
// text fields with a bound and a terminator, explicit byte order, the number and
// name rules of the peers' XML, and the hand-over of a composed XML body.
//
// Threading: stateless; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace buzz {
class XmlElement;
class XmlParseContext;
}  // namespace buzz

class WireFields {
 public:
  // The text of a fixed-width field, from the wire or from a record: the bytes
  // before its first zero, or all |width| bytes when it holds none. Never reads
  // past |width|. The one reader of such fields: every codec and listener that
  // takes text out of one goes through it, so all agree on an unterminated field.
  static std::string_view FieldText(const char* field, size_t width);
  template <size_t N>
  static std::string_view FieldText(const char (&field)[N]) {
    return FieldText(field, N);
  }

  // Stores |text| in a field of |width| bytes: at most |width| - 1 bytes of it,
  // then zeros up to the end. With |utf8| a cut never splits a UTF-8 sequence, so
  // valid text stays valid. Returns true when the text was cut.
  static bool StoreText(std::string_view text, char* field, size_t width, bool utf8);
  template <size_t N>
  static bool StoreText(std::string_view text, char (&field)[N], bool utf8) {
    return StoreText(text, field, N, utf8);
  }

  // A size or count stored in a 16-bit field: below 0 gives 0, above 65535 gives
  // 65535.
  static uint16_t Clamp16(int value);

  // Whether |text| is well-formed UTF-8 made only of characters that an XML 1.0
  // attribute value can carry, so that the peer's parser reads it back.
  static bool IsXmlText(std::string_view text);

  // Sets the attribute when IsXmlText(text); otherwise logs "<what> not composed:
  // <name> is not valid XML text" (never the text itself) and answers false.
  static bool SetTextAttr(buzz::XmlElement* element, const char* name, std::string_view text,
                          const char* what);

  // The C library's atoi as the peers read numbers, without its undefined
  // overflow: leading white space and one sign are allowed, reading stops at the
  // first non-digit, no digits give 0; the value saturates at the 64-bit limits
  // and its low 32 bits are returned (as glibc's atoi yields on a 64-bit host).
  // Callers store it truncated to their field's width.
  static int32_t ParseInt(const char* text);
  // "true" in any letter case.
  static bool ParseBool(const char* text);

  // ASCII lower case; other bytes are kept.
  static std::string AsciiLower(std::string_view text);
  // An element or attribute name as the translators compare it: resolved,
  // lower-cased; a name in a namespace keeps "namespace:" in front and so
  // matches none of the system's names.
  static std::string LowerName(buzz::XmlParseContext* context, const char* name, bool is_attr);

  static void PutBE16(uint8_t* out, uint16_t value);
  static void PutBE32(uint8_t* out, uint32_t value);
  static void PutLE32(uint8_t* out, uint32_t value);
  static uint16_t GetBE16(const uint8_t* in);
  static uint32_t GetBE32(const uint8_t* in);
  static uint32_t GetLE32(const uint8_t* in);

  // Prints |root| in the peers' compact text form into a malloc'd block stored
  // through |body| (no terminating zero; the caller frees it) and returns its
  // length. A text longer than a packet's 16-bit Length allows is refused: logs
  // the cause under |what|, stores null and returns kEncodeRefused.
  static int ComposeBody(const buzz::XmlElement& root, void** body, const char* what);
};
