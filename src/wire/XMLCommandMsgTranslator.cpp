/*
 * Writes commands and their returns as XML text and reads them back into a name, a flag, optional
 * credentials and a map of typed values. Composing appends escaped text directly to a string,
 * checking each caller-supplied text first, and ComposeBuffer copies the result into a block for
 * the caller. Reading goes through RunParse, which resets the parse state and feeds the parser;
 * the parser calls back through the handler into OnStartElement and OnEndElement. These callbacks
 * fill members that the public Parse methods copy out on success. The public methods hold lock_
 * throughout, because the members are shared by successive calls.
 */
#include "wire/XMLCommandMsgTranslator.h"

#include <locale.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/Check.h"
#include "base/Logging.h"
#include "wire/QVPacketHeader.h"

namespace {

struct TypeTag {
  QVObjType type;
  const char* tag;
};

// Used in both directions: TagOf looks up the tag for writing, and OnChildElement looks up the
// type for reading. A kind added here also needs a case in ConvertValue, or its values are read as
// an empty QVObj.
constexpr TypeTag kTypeTags[] = {
    {OT_S32, "OT_S32"}, {OT_U32, "OT_U32"}, {OT_S64, "OT_S64"}, {OT_U64, "OT_U64"},
    {OT_F32, "OT_F32"}, {OT_F64, "OT_F64"}, {OT_STR, "OT_STR"}, {OT_BLN, "OT_BLN"},
};

// The tag of a kind, or null for the kinds the text cannot carry.
const char* TagOf(QVObjType type) {
  for (const TypeTag& t : kTypeTags) {
    if (t.type == type) return t.tag;
  }
  return nullptr;
}

// ASCII-only case mapping: names and tags are ASCII, and other bytes (UTF-8) must
// not change with the process locale.
std::string AsciiLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string AsciiUpper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// An element or attribute name as compared: the lower-cased plain name. A name in
// a namespace comes out as "namespace:local" and so matches nothing.
std::string PlainName(buzz::XmlParseContext* context, const char* name, bool is_attr) {
  return AsciiLower(context->ResolveQName(name, is_attr).Merged());
}

// Whether |text| is well-formed UTF-8 made only of characters an XML 1.0 document
// can carry: no C0 control but tab, line feed and carriage return, no surrogate,
// no U+FFFE or U+FFFF, nothing above U+10FFFF, no overlong form.
bool IsXmlCarriable(std::string_view text) {
  // p stays on the lead byte until the whole character has been checked, unlike in
  // WireFields::IsXmlText, which steps past the lead at once.
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
      ++p;
      continue;
    }
    size_t extra;
    uint32_t cp;
    uint32_t min;
    // The lead masks alone let overlong forms through, and |min| catches them. C0 AF decodes to
    // 0x2F, which is below 0x80 and so refused.
    if ((c & 0xE0) == 0xC0) {
      extra = 1, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, cp = c & 0x07, min = 0x10000;
    } else {
      return false;
    }
    // The lead byte itself is counted in end - p, so a character needs extra + 1 bytes; with only
    // |extra| left it is cut off.
    if (static_cast<size_t>(end - p) <= extra) return false;
    for (size_t i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    // F4 90 80 80 decodes to 0x110000 and is stopped here, as the lead masks also admit F5 to F7.
    if (cp < min || cp > 0x10FFFF) return false;
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    if (cp == 0xFFFE || cp == 0xFFFF) return false;
    p += extra + 1;
  }
  return true;
}

// Appends ` name="value"`. The value must have passed IsXmlCarriable.
void AppendAttr(std::string* out, const char* name, std::string_view value) {
  // |name| is written without escaping, so it must be a plain literal, as it is at the calls in
  // ComposeText.
  out->append(1, ' ').append(name).append("=\"");
  // Working byte by byte is enough for UTF-8: bytes of multi-byte characters are 0x80 or above and
  // cannot match an escaped character.
  for (char c : value) {
    switch (c) {
      case '<': out->append("&lt;"); break;
      case '>': out->append("&gt;"); break;
      case '&': out->append("&amp;"); break;
      case '"': out->append("&quot;"); break;
      // Raw white space in an attribute value reads back as a blank; a character
      // reference reads back as itself.
      case '\t': out->append("&#9;"); break;
      case '\n': out->append("&#10;"); break;
      case '\r': out->append("&#13;"); break;
      default: out->push_back(c); break;
    }
  }
  out->push_back('"');
}

// Floats are read in the C locale: a GUI toolkit may set a locale whose decimal
// separator is a comma, and the wire always uses a point.
double ParseDouble(const char* text) {
  // Created at the first call and kept for the life of the process. Initialising a local static is
  // thread-safe, so concurrent first calls create one locale.
  static const locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
  QV_CHECK_MSG(c_locale != static_cast<locale_t>(0), "no C locale");
  return strtod_l(text, nullptr, c_locale);
}

// Converts a "Value" text by its type tag.
QVObj ConvertValue(QVObjType type, const char* text) {
  switch (type) {
    case OT_S32:
      // Parsed with 64 bits and then cut to the low 32, so 4294967295 becomes -1 instead of being
      // clamped to the largest int32_t.
      return QVObj(static_cast<int32_t>(static_cast<uint32_t>(std::strtoll(text, nullptr, 10))));
    case OT_U32:
      // Base 0 follows the C prefixes: 0x10 gives 16 and 010 gives 8. The signed kinds use base
      // 10, where 0x10 stops at the x and gives 0.
      return QVObj(static_cast<uint32_t>(std::strtoull(text, nullptr, 0)));
    case OT_S64:
      return QVObj(static_cast<int64_t>(std::strtoll(text, nullptr, 10)));
    case OT_U64:
      return QVObj(static_cast<uint64_t>(std::strtoull(text, nullptr, 0)));
    case OT_F32:
      return QVObj(static_cast<float>(ParseDouble(text)));
    case OT_F64:
      return QVObj(ParseDouble(text));
    case OT_STR:
      return QVObj(text);
    case OT_BLN:
      return QVObj(AsciiLower(text) == "true");
    default:
      return QVObj();
  }
}

// A name fit for a log line: the text when it is printable, else a placeholder.
std::string_view Loggable(const std::string& text) {
  // The view points into |text|, so the string must outlive the log statement that uses it.
  return IsXmlCarriable(text) ? std::string_view(text) : std::string_view("(unprintable)");
}

}  // namespace

void XMLCommandMsgTranslator::ParseHandler::StartElement(buzz::XmlParseContext* context,
                                                         const char* name, const char** atts) {
  // The handler keeps no state of its own; nesting and results are tracked in the owner.
  owner_->OnStartElement(context, name, atts);
}

void XMLCommandMsgTranslator::ParseHandler::EndElement(buzz::XmlParseContext* context,
                                                       const char* name) {
  owner_->OnEndElement(context, name);
}

XMLCommandMsgTranslator::XMLCommandMsgTranslator() : handler_(this), parser_(&handler_) {}

// Takes no lock itself; ComposeBuffer and ComposeToString call it while holding lock_. The text
// grows in a local string and is moved to |text| only on success, so a refusal leaves |text|
// untouched.
bool XMLCommandMsgTranslator::ComposeText(const char* version, int kind, const std::string& name,
                                          const Map& values, bool return_wanted,
                                          const std::string* user_name,
                                          const std::string* password, std::string* text) {
  auto refuse = [&](std::string_view what) {
    LOG(LS_ERROR) << "Command \"" << Loggable(name) << "\" not composed: " << what;
    return false;
  };
  std::string out = "<QVMsg";
  AppendAttr(&out, "version", version);
  // Any other kind gives the root element alone, without looking at the name or the values.
  if (kind != kCommand && kind != kReturn) {
    out.append("/>");
    *text = std::move(out);
    return true;
  }
  if (!IsXmlCarriable(name)) return refuse("its name holds text XML cannot carry");
  out.append("><Command");
  AppendAttr(&out, "Name", name);
  if (kind == kCommand) {
    AppendAttr(&out, "Return", return_wanted ? "true" : "false");
    // Credentials are written only when both are given, and only in a command: a return composed
    // through ComposeAuthorized carries none.
    if (user_name && password) {
      if (!IsXmlCarriable(*user_name)) return refuse("the user name holds text XML cannot carry");
      // The password's text is never logged.
      if (!IsXmlCarriable(*password)) return refuse("the password holds text XML cannot carry");
      AppendAttr(&out, "UserName", *user_name);
      AppendAttr(&out, "Password", *password);
    }
  }
  // Without values the command element closes itself, so the closing tag below belongs to the
  // other branch only.
  if (values.empty()) {
    out.append("/>");
  } else {
    out.push_back('>');
    const char* child = kind == kCommand ? "<Argument" : "<Return";
    for (const auto& [key, value] : values) {
      if (!IsXmlCarriable(key)) return refuse("a value name holds text XML cannot carry");
      out.append(child);
      AppendAttr(&out, "Name", key);
      // A value of a kind without a tag is sent by name only. OnChildElement stores no entry for
      // such an element.
      if (const char* tag = TagOf(value.GetType())) {
        const std::string value_text = value.ToString();
        if (!IsXmlCarriable(value_text)) {
          return refuse("the value of \"" + key + "\" holds text XML cannot carry");
        }
        AppendAttr(&out, "Type", tag);
        AppendAttr(&out, "Value", value_text);
      }
      out.append("/>");
    }
    out.append("</Command>");
  }
  out.append("</QVMsg>");
  // Measured on the finished text, because escaping makes it longer: one ampersand in a value
  // takes five bytes.
  if (out.size() > QVPacketHeader::kMaxPayloadLength) {
    return refuse(std::to_string(out.size()) + " bytes exceed the packet limit of " +
                  std::to_string(QVPacketHeader::kMaxPayloadLength));
  }
  *text = std::move(out);
  return true;
}

int XMLCommandMsgTranslator::ComposeBuffer(const char* version, int kind, const std::string& name,
                                           const Map& values, bool return_wanted,
                                           const std::string* user_name,
                                           const std::string* password, void** out) {
  talk_base::CritScope lock(&lock_);
  *out = nullptr;
  std::string text;
  if (!ComposeText(version, kind, name, values, return_wanted, user_name, password, &text)) {
    return kComposeFailed;
  }
  // The block has no terminating zero, so the returned length is the only measure of it. Its size
  // is not zero, as even the shortest text holds the root element.
  void* buffer = std::malloc(text.size());
  if (!buffer) return kComposeFailed;
  std::memcpy(buffer, text.data(), text.size());
  *out = buffer;
  return static_cast<int>(text.size());
}

int XMLCommandMsgTranslator::Compose(int kind, const std::string& name, const Map& values,
                                     bool return_wanted, void** out) {
  return ComposeBuffer("1.0", kind, name, values, return_wanted, nullptr, nullptr, out);
}

std::string XMLCommandMsgTranslator::ComposeToString(int kind, const std::string& name,
                                                     const Map& values, bool return_wanted) {
  talk_base::CritScope lock(&lock_);
  std::string text;
  // The result is not checked: after a refusal |text| is still empty, so an empty string is the
  // caller's sign of failure.
  ComposeText("1.0", kind, name, values, return_wanted, nullptr, nullptr, &text);
  return text;
}

int XMLCommandMsgTranslator::ComposeAuthorized(int kind, const std::string& name,
                                               const Map& values, bool return_wanted, void** out,
                                               const std::string& user_name,
                                               const std::string& password) {
  // Version 2.0 marks the authorised form, while Compose and ComposeToString write 1.0.
  return ComposeBuffer("2.0", kind, name, values, return_wanted, &user_name, &password, out);
}

// Element layout read (names compared lower-cased; attributes in any order):
//
//   qvmsg                              root; its attributes are not used
//   `- command  name= return= username= password=
//      |- argument  name= type= value=   kind 0 (command)
//      `- return    name= type= value=   kind 1 (return)
//
// Other elements inside "command" (at any depth) are ignored; elsewhere they fail
// the parse. Callers hold lock_.
bool XMLCommandMsgTranslator::RunParse(const char* data, int length, Map* values) {
  // The callbacks have no parameter for the map, so it is lent to them through this member for the
  // length of the parse.
  destination_ = values;
  values->clear();
  // Every result is reset, since an earlier parse may have stopped midway. Otherwise a message
  // without credentials would be reported with those of the one before it.
  command_name_.clear();
  user_name_.clear();
  password_.clear();
  return_wanted_ = false;
  // The kind is learned from the child elements, so a command element without any is reported as
  // kCommand.
  message_kind_ = kCommand;
  nesting_ = 0;
  parser_.Reset();
  bool ok = false;
  // A negative length must be stopped before the cast, which would turn -1 into the largest
  // size_t. Null data is accepted only with length 0.
  if (length >= 0 && (data != nullptr || length == 0)) {
    ok = parser_.Parse(data, static_cast<size_t>(length), /*is_final=*/true);
  }
  destination_ = nullptr;
  return ok;
}

bool XMLCommandMsgTranslator::Parse(int expected_kind, const char* data, int length,
                                    std::string& name, Map& values, bool& return_wanted) {
  talk_base::CritScope lock(&lock_);
  // On failure |name| and |return_wanted| keep their old values, but |values| has already been
  // cleared and may hold the entries read before the error.
  if (!RunParse(data, length, &values)) return false;
  name = command_name_;
  return_wanted = return_wanted_;
  return true;
}

bool XMLCommandMsgTranslator::ParseWithKind(int& kind, const char* data, int length,
                                            std::string& name, Map& values,
                                            bool& return_wanted) {
  talk_base::CritScope lock(&lock_);
  if (!RunParse(data, length, &values)) return false;
  name = command_name_;
  return_wanted = return_wanted_;
  // Set by the last argument or return element read, as each one overwrites message_kind_.
  kind = message_kind_;
  return true;
}

bool XMLCommandMsgTranslator::ParseAuthorized(int expected_kind, const char* data, int length,
                                              std::string& name, Map& values,
                                              bool& return_wanted, std::string& user_name,
                                              std::string& password) {
  talk_base::CritScope lock(&lock_);
  if (!RunParse(data, length, &values)) return false;
  name = command_name_;
  return_wanted = return_wanted_;
  // Both are empty strings when the message has no such attributes, so an absent name cannot be
  // told from an empty one.
  user_name = user_name_;
  password = password_;
  return true;
}

void XMLCommandMsgTranslator::OnStartElement(buzz::XmlParseContext* context, const char* name,
                                             const char** atts) {
  const std::string element = PlainName(context, name, /*is_attr=*/false);
  if (element == "qvmsg") {
    // nesting_ is 0 outside the root, 1 directly inside it and 2 inside a command. The checks
    // below rest on these three values.
    nesting_ = 1;
    return;
  }
  if (element == "command") {
    // A command is accepted only directly inside the root. One inside another command finds
    // nesting_ at 2 and fails the parse.
    if (nesting_ != 1) {
      context->RaiseError(XML_ERROR_SYNTAX);
      return;
    }
    nesting_ = 2;
    for (const char** a = atts; a[0] != nullptr && a[1] != nullptr; a += 2) {
      const std::string attr = PlainName(context, a[0], /*is_attr=*/true);
      if (attr == "name") {
        command_name_ = a[1];
      } else if (attr == "return") {
        return_wanted_ = AsciiLower(a[1]) == "true";
      } else if (attr == "username") {
        user_name_ = a[1];
      } else if (attr == "password") {
        password_ = a[1];
      }
    }
    return;
  }
  if (nesting_ != 2) {
    context->RaiseError(XML_ERROR_SYNTAX);
    return;
  }
  // Elements other than the root and command do not change nesting_, so an argument nested deeper
  // inside a command still arrives here.
  OnChildElement(context, element, atts);
}

void XMLCommandMsgTranslator::OnChildElement(buzz::XmlParseContext* context,
                                             const std::string& element, const char** atts) {
  if (element == "argument") {
    message_kind_ = kCommand;
  } else if (element == "return") {
    message_kind_ = kReturn;
  } else {
    return;
  }
  std::string entry_name;
  bool has_type = false;
  QVObjType entry_type = OT_NIL;
  for (const char** a = atts; a[0] != nullptr && a[1] != nullptr; a += 2) {
    const std::string attr = PlainName(context, a[0], /*is_attr=*/true);
    if (attr == "name") {
      entry_name = a[1];
    } else if (attr == "type") {
      // The table's tags are upper case, so ot_s32 in the text still matches OT_S32.
      const std::string tag = AsciiUpper(a[1]);
      // An unknown tag matches no row and leaves has_type false, so the entry is dropped without
      // failing the parse.
      for (const TypeTag& t : kTypeTags) {
        if (tag == t.tag) {
          entry_type = t.type;
          has_type = true;
          break;
        }
      }
    } else if (attr == "value") {
      // A later entry of the same name replaces the earlier one.
      if (has_type) (*destination_)[entry_name] = ConvertValue(entry_type, a[1]);
    }
  }
}

void XMLCommandMsgTranslator::OnEndElement(buzz::XmlParseContext* context, const char* name) {
  const std::string element = PlainName(context, name, /*is_attr=*/false);
  if (element == "qvmsg") {
    nesting_ = 0;
  } else if (element == "command") {
    // Going back to 1 lets another command follow in the same root. Its attributes then overwrite
    // those of the first, while the values of both gather in one map.
    nesting_ = 1;
  }
}
