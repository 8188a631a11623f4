// The command message as XML text over Expat.
//
// Text form (compact: no declaration, no line breaks, no indentation):
//   <QVMsg version="1.0"><Command Name="n" Return="true"><Argument Name="k"
//   Type="OT_S32" Value="-1"/>...</Command></QVMsg>
// - "version" is "1.0", or "2.0" for the authorised form, whose commands also carry
//   "UserName" and "Password" after "Return".
// - A return's "Command" has "Name" only and "Return" children instead of
//   "Argument". An empty map prints "Command" as an empty-element tag; a kind other
//   than command or return prints the root alone.
// - One child per map entry in the map's (byte) order, with "Name", "Type" (OT_S32,
//   OT_U32, OT_S64, OT_U64, OT_F32, OT_F64, OT_STR, OT_BLN) and "Value"
//   (QVObj::ToString). Nil, pointer and map values carry "Name" only.
// - Attribute values escape < > & " as &lt; &gt; &amp; &quot;, and tab, line feed
//   and carriage return as &#9; &#10; &#13; so that they survive the parser's
//   attribute normalisation. A text holding invalid UTF-8 or a character that XML
//   cannot carry (another C0 control, U+FFFE, U+FFFF) is refused, as is a message
//   longer than a packet can frame (QVPacketHeader::kMaxPayloadLength).
//
// Reading: element and attribute names are lower-cased local names (a namespaced
// name matches nothing); type tags and booleans ignore case; the command name and
// value names keep theirs. "Command" must be directly inside the root "QVMsg";
// every other element must be inside "Command" (at any depth; only "Argument" and
// "Return" carry values, the last of them read decides the kind). Within one
// child, "Value" is converted by the latest valid "Type" before it and stored
// under the latest "Name" before it (empty when none); a "Value" without an
// earlier "Type" is dropped. Numbers: OT_S32 and OT_S64 are decimal (white space
// and sign allowed, reading stops at the first non-digit, 0 without digits);
// OT_U32 and OT_U64 take their base from the text (0x hexadecimal, leading 0
// octal); 32-bit kinds keep the low 32 bits; floats are read in the C locale
// whatever the process locale is. "version" is not checked. An XML declaration
// must say version 1.0, not standalone="no", and no encoding but UTF-8.
// A failed parse leaves name, flag, kind and credentials as they were; the map is
// cleared and holds the entries read before the failure.
//
// Threading: every operation holds the translator's lock from start to end, so
// calls from several threads run one at a time.
#pragma once

#include <string>

#include "base/CriticalSection.h"
#include "base/XmlParseHandler.h"
#include "base/XmlParser.h"
#include "core/QVObj.h"
#include "wire/CommandMsgTranslator.h"

class XMLCommandMsgTranslator : public CommandMsgTranslator {
 public:
  XMLCommandMsgTranslator();
  ~XMLCommandMsgTranslator() override = default;
  XMLCommandMsgTranslator(const XMLCommandMsgTranslator&) = delete;
  XMLCommandMsgTranslator& operator=(const XMLCommandMsgTranslator&) = delete;

  int Compose(int kind, const std::string& name, const Map& values, bool return_wanted,
              void** out) override;
  std::string ComposeToString(int kind, const std::string& name, const Map& values,
                              bool return_wanted) override;
  bool Parse(int expected_kind, const char* data, int length, std::string& name, Map& values,
             bool& return_wanted) override;
  bool ParseWithKind(int& kind, const char* data, int length, std::string& name, Map& values,
                     bool& return_wanted) override;
  int ComposeAuthorized(int kind, const std::string& name, const Map& values, bool return_wanted,
                        void** out, const std::string& user_name,
                        const std::string& password) override;
  bool ParseAuthorized(int expected_kind, const char* data, int length, std::string& name,
                       Map& values, bool& return_wanted, std::string& user_name,
                       std::string& password) override;

  // Passes the parser's element events to the translator that owns it. Character
  // data and errors are ignored; the XML declaration is checked by the base rules.
  class ParseHandler : public buzz::XmlParseHandler {
   public:
    explicit ParseHandler(XMLCommandMsgTranslator* owner) : owner_(owner) {}
    void StartElement(buzz::XmlParseContext* context, const char* name,
                      const char** atts) override;
    void EndElement(buzz::XmlParseContext* context, const char* name) override;
    void CharacterData(buzz::XmlParseContext*, const char*, int) override {}
    void Error(buzz::XmlParseContext*, XML_Error) override {}

   private:
    XMLCommandMsgTranslator* const owner_;
  };

 private:
  // Builds the text; false (logged) when a text or the length cannot be carried.
  bool ComposeText(const char* version, int kind, const std::string& name, const Map& values,
                   bool return_wanted, const std::string* user_name,
                   const std::string* password, std::string* text);
  int ComposeBuffer(const char* version, int kind, const std::string& name, const Map& values,
                    bool return_wanted, const std::string* user_name,
                    const std::string* password, void** out);
  // Runs one parse into the translator's state; |values| receives the entries.
  bool RunParse(const char* data, int length, Map* values);

  void OnStartElement(buzz::XmlParseContext* context, const char* name, const char** atts);
  void OnChildElement(buzz::XmlParseContext* context, const std::string& element,
                      const char** atts);
  void OnEndElement(buzz::XmlParseContext* context, const char* name);

  ParseHandler handler_;
  buzz::XmlParser parser_;
  // State of the running parse, reset when the next one starts.
  std::string command_name_;
  std::string user_name_;
  std::string password_;
  Map* destination_ = nullptr;
  bool return_wanted_ = false;
  int message_kind_ = kCommand;
  int nesting_ = 0;  // 0 outside the root, 1 inside the root, 2 inside "Command"
  talk_base::CriticalSection lock_;
};
