// The XML front end of FunConfigReader: turns a document with the root
// "qvfunconfig" into sections of named texts.
//
// Rules:
// - The document element must be "qvfunconfig", compared without regard to ASCII
//   letter case; its own attributes are ignored. Any other document element fails
//   the parse, and so does an element after it (the XML parser refuses a second
//   document element).
// - Every element inside the root, at any depth, is a section named by the
//   element's name as written (an element in a namespace is named
//   "<namespace URI>:<local name>"), whose values are its attributes, names as
//   written (namespace declarations included) to OT_STR texts. A later element of
//   the same name replaces the earlier section whole. Nesting and text carry no
//   meaning; an element named "qvfunconfig" inside the root is a section like any
//   other.
// - Sections stored before a failure stay in the target map.
//
// Threading: used by one thread at a time.
#pragma once

#include <cstddef>

#include "base/XmlParseHandler.h"
#include "base/XmlParser.h"
#include "core/Map.h"

class FunConfigXMLParser {
 public:
  FunConfigXMLParser();
  FunConfigXMLParser(const FunConfigXMLParser&) = delete;
  FunConfigXMLParser& operator=(const FunConfigXMLParser&) = delete;

  // Parses |length| bytes of UTF-8 |text| as one whole document into |target|
  // (which must outlive the call). True when the document is well formed and
  // follows the rules above.
  bool Parse(Map* target, const char* text, size_t length);

 private:
  class ParseHandler : public buzz::XmlParseHandler {
   public:
    explicit ParseHandler(FunConfigXMLParser* owner) : owner_(owner) {}
    void StartElement(buzz::XmlParseContext* context, const char* name,
                      const char** atts) override;
    void EndElement(buzz::XmlParseContext* context, const char* name) override;
    void CharacterData(buzz::XmlParseContext*, const char*, int) override {}
    void Error(buzz::XmlParseContext*, XML_Error) override {}

   private:
    FunConfigXMLParser* const owner_;
  };

  void OnStartElement(buzz::XmlParseContext* context, const char* name, const char** atts);
  void OnEndElement();

  // 0 outside the root element, 1 inside it.
  enum State { kOutsideRoot = 0, kInsideRoot = 1 };

  ParseHandler handler_;
  buzz::XmlParser parser_;
  Map* target_ = nullptr;
  State state_ = kOutsideRoot;
  // Open elements below the root, so that only the root's own end leaves it.
  int depth_ = 0;
};
