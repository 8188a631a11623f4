// The receiver of a streaming parse. XmlParser calls it with raw names (resolve
// them with context->ResolveQName) and unescaped UTF-8 text.
//
// Threading: called on the thread that calls XmlParser::Parse, during that call.
#pragma once

#include <expat.h>

#include "base/XmlParseContext.h"

namespace buzz {

class XmlParseHandler {
 public:
  virtual ~XmlParseHandler() = default;

  // |atts| alternates attribute names and values in document order and ends with
  // a null pointer; namespace declarations (xmlns, xmlns:p) are among them.
  virtual void StartElement(XmlParseContext* context, const char* name, const char** atts) = 0;
  virtual void EndElement(XmlParseContext* context, const char* name) = 0;
  // A piece of character data (not zero-terminated); one text run may come in
  // several pieces.
  virtual void CharacterData(XmlParseContext* context, const char* text, int len) = 0;
  // Called once when a parse fails, whether the document was malformed or a
  // handler raised the error; |code| is the first error of the parse.
  virtual void Error(XmlParseContext* context, XML_Error code) = 0;

  // The document's XML declaration, when it has one. |version| is its text,
  // |encoding| null when absent, |standalone| -1 when absent, 0 for "no", 1 for
  // "yes". The default accepts only what the system's peers send: version "1.0",
  // no standalone="no", and no encoding other than UTF-8 (any letter case); it
  // raises XML_ERROR_SYNTAX for the first two and XML_ERROR_INCORRECT_ENCODING for
  // the third. A handler that wants to accept every declaration overrides this
  // with an empty body.
  virtual void XmlDeclaration(XmlParseContext* context, const char* version, const char* encoding,
                              int standalone);
};

}  // namespace buzz
