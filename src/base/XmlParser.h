// A streaming XML parser over Expat that drives an XmlParseHandler.
//
// Input is UTF-8 (Expat checks it); a document may arrive in any number of pieces
// and gives the same callbacks however it is split. What is accepted:
// - with or without an XML declaration; a declaration is passed to the handler's
//   XmlDeclaration, whose default accepts only version "1.0", no
//   standalone="no" and no encoding other than UTF-8;
// - no document type declaration: none of the system's documents has one, so a
//   DOCTYPE (and with it every entity declaration) stops the parse at once with
//   XML_ERROR_ABORTED, before any entity is declared, expanded or loaded; only
//   the predefined entities and character references are read;
// - element nesting up to MaxDepth() (kDefaultMaxDepth unless set); one level
//   deeper fails the parse with XML_ERROR_ABORTED. The system's documents are a
//   few levels deep; the bound keeps recursive consumers of a tree safe.
// Namespace declarations are tracked (not required): a handler resolves names
// with XmlParseContext::ResolveQName.
//
// Threading: not bound to a thread, but used by one thread at a time. A handler
// must not call Parse or Reset of its own parser from a callback.
#pragma once

#include <expat.h>

#include <cstddef>
#include <memory>
#include <string_view>

#include "base/XmlParseContext.h"
#include "base/XmlParseHandler.h"

namespace buzz {

class XmlParser {
 public:
  static constexpr int kDefaultMaxDepth = 256;

  // |handler| is not owned and must outlive the parser.
  explicit XmlParser(XmlParseHandler* handler);
  ~XmlParser();
  XmlParser(const XmlParser&) = delete;
  XmlParser& operator=(const XmlParser&) = delete;

  // Feeds the next piece of the document; |is_final| marks the last one. Returns
  // false once the document is malformed or a handler raised an error (the
  // handler's Error() has then been called once) and for every later call until
  // Reset(). After a final piece has been accepted, further input fails.
  bool Parse(const char* data, size_t len, bool is_final);
  // Forgets the current document (and its error); the handler and the depth
  // limit stay.
  void Reset();

  // Parses |text| as a whole document with a parser of its own.
  static bool ParseXml(XmlParseHandler* handler, std::string_view text);

  void SetMaxDepth(int depth) { max_depth_ = depth; }
  int MaxDepth() const { return max_depth_; }

  // The first error of the current parse, XML_ERROR_NONE while there is none.
  XML_Error ErrorCode() const;
  XmlParseContext* Context();

 private:
  class ParseContext;

  void InstallHandlers();
  void Fail();

  static void OnStartElement(void* user, const XML_Char* name, const XML_Char** atts);
  static void OnEndElement(void* user, const XML_Char* name);
  static void OnCharacterData(void* user, const XML_Char* text, int len);
  static void OnXmlDecl(void* user, const XML_Char* version, const XML_Char* encoding,
                        int standalone);
  static void OnStartDoctype(void* user, const XML_Char* name, const XML_Char* sysid,
                             const XML_Char* pubid, int has_internal_subset);
  static void OnEntityDecl(void* user, const XML_Char* name, int is_parameter,
                           const XML_Char* value, int value_length, const XML_Char* base,
                           const XML_Char* system_id, const XML_Char* public_id,
                           const XML_Char* notation);
  // Stops the parse: a document type declaration is not taken.
  void RefuseDoctype(const char* what);

  XmlParseHandler* const handler_;
  XML_Parser expat_;
  std::unique_ptr<ParseContext> context_;
  int max_depth_ = kDefaultMaxDepth;
  int depth_ = 0;
  bool in_parse_ = false;
  bool error_reported_ = false;
};

}  // namespace buzz
