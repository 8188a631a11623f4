// Reader of the feature-set, skin and language files, and of any XML text of the
// same shape handed to it: keeps the XML text, parses it into sections of named
// texts (see FunConfigXMLParser for the rules) and answers typed lookups.
//
// File container (see FunConfigArchive for the keyed-archive layout): element 0 of
// the archive's root array carries "XMLContent", a byte block holding the XML
// text in UTF-8 followed by one zero byte, enciphered with AES-128-CBC, PKCS7
// padding, an all-zero IV and a 16-byte key (FunConfigKey.h). The block is the
// text length plus one, rounded up to the next multiple of 16 (a whole extra block
// when it already is one). Files are untrusted: every failure to read one leaves
// the reader without text, and the text is the deciphered bytes up to the first
// zero byte (a block without one is refused).
//
// Usage: FunConfigReader reader; if (reader.initWithContentsOfFile(path) &&
// reader.ParseConfig()) reader.IntValueForAttribute("LanAdvProtocol", "Functions", 0);
//
// Lookups compare section and attribute names byte for byte (with letter case).
// Before a successful parse, or after a failed one, they see only what was parsed
// (nothing, or the sections stored before the error) and answer their defaults
// otherwise.
//
// Threading: one thread at a time; the const lookups may run concurrently with
// each other.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/ByteView.h"
#include "core/FunConfigKey.h"
#include "core/QVObj.h"

class FunConfigReader {
 public:
  // An empty reader: no text, no sections.
  FunConfigReader() = default;

  // Reads the container bytes |archive| and deciphers its text with |key|;
  // the sections are emptied. Returns true with the text kept; false, keeping no
  // text, when the container is malformed, the block does not decipher with the
  // key, or the deciphered bytes hold no zero byte.
  bool initWithCoder(talk_base::ByteView archive, const std::string& key = FunConfigKey());

  // initWithCoder on the contents of the file at |path|, which must be a regular
  // file of at most FunConfigArchive::kMaxArchiveBytes. Blocks on file I/O.
  bool initWithContentsOfFile(const std::string& path, const std::string& key = FunConfigKey());

  // The writer side: |archive| becomes the container holding the text enciphered
  // with |key|. False (|archive| emptied) without a text, for a text that holds a
  // zero byte (the reader would cut it there), or for a key that is not 16 bytes.
  bool encodeWithCoder(std::string* archive, const std::string& key = FunConfigKey()) const;

  // The block for |text|: text, one zero byte, enciphered as above.
  static bool EncipherXMLContent(std::string_view text, const std::string& key,
                                 std::string* block);
  // The text of |block|: deciphered, up to the first zero byte. False (|text|
  // emptied) for a key that is not 16 bytes, a block that does not decipher, or
  // deciphered bytes without a zero byte.
  static bool DecipherXMLContent(talk_base::ByteView block, const std::string& key,
                                 std::string* text);

  // Keeps a copy of plain XML text (nothing is deciphered).
  void setXMLContent(std::string_view text);
  // A copy of the text; none before one was set or read.
  std::optional<std::string> XMLContent() const { return xml_content_; }

  // Empties the sections, then parses the text as UTF-8 into them. False without
  // a text, or when the text is not well-formed XML or breaks the rules of
  // FunConfigXMLParser; sections stored before the error stay.
  bool ParseConfig();

  bool isSectionExist(const std::string& section) const;
  // Whether the section exists and has the attribute.
  bool isAttributeExistInSection(const std::string& attribute, const std::string& section) const;
  // The attribute's text read as QVObj::ParseUInt32 reads it (white space, sign,
  // decimal digits; "0x10" reads 0), low 32 bits as a signed int; else |def|.
  int IntValueForAttribute(const std::string& attribute, const std::string& section,
                           int def) const;
  // The attribute's text read as QVObj::ParseBool reads it ("true"/"false" in any
  // case, else a non-zero decimal number); else |def|.
  bool boolValueForAttribute(const std::string& attribute, const std::string& section,
                             bool def) const;
  // The attribute's text; else a copy of |def|.
  std::string stringForAttribute(const std::string& attribute, const std::string& section,
                                 const std::string& def) const;
  // The name of the first attribute (in byte order of the names) of |section|
  // whose text equals |value|; an empty string when none does; none when the
  // section does not exist.
  std::optional<std::string> stringForAttributeName(const std::string& section,
                                                    const std::string& value) const;
  // Every attribute of |section|, name to text; none when it does not exist.
  std::optional<std::map<std::string, std::string>> stringForSection(
      const std::string& section) const;

 private:
  const Map* Section(const std::string& section) const;
  const QVObj* Attribute(const std::string& attribute, const std::string& section) const;

  std::optional<std::string> xml_content_;
  // Section name to an OT_MAP of attribute name to OT_STR text.
  Map m_pConfig;
};
