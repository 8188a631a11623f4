/*
 * Drives Expat and passes its events to one handler, keeping the first error, the namespace
 * bindings and the nesting depth from one piece of input to the next. Parse feeds the bytes, and
 * Expat calls the static trampolines from inside that call; they drop events once an error is
 * recorded. Errors of the handler, of the limits set here and of Expat itself share one slot in
 * the context, which Fail reports to the handler once. After a failure no input is read until
 * Reset.
 */
#include "base/XmlParser.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/Check.h"
#include "base/Logging.h"

namespace buzz {

// Holds the error slot and a stack of namespace bindings for the current document. It reaches back
// into the parser for the Expat handle and in_parse_, so it must not be used after the parser is
// gone.
class XmlParser::ParseContext final : public XmlParseContext {
 public:
  explicit ParseContext(XmlParser* parser) : parser_(parser) {}

  QName ResolveQName(const char* qname, bool is_attr) override {
    if (!qname) return QName();
    const char* colon = std::strchr(qname, ':');
    if (!colon) {
      if (is_attr) return QName(qname);
      return QName(Lookup(""), qname);
    }
    std::string_view prefix(qname, static_cast<size_t>(colon - qname));
    std::string_view local(colon + 1);
    // The two reserved prefixes are answered before the bindings are searched, so a declaration in
    // the document cannot rebind them.
    if (prefix == "xml") return QName(kNamespaceXml, local);
    if (prefix == "xmlns") return QName(kNamespaceXmlns, local);
    std::string_view ns = Lookup(prefix);
    // With xmlns:p="urn:a" in scope, "p:x" becomes local name "x" in "urn:a"; without it, the name
    // stays "p:x" with no namespace.
    if (ns.empty()) return QName(qname);  // unbound prefix: keep the name whole
    return QName(ns, local);
  }

  // Outside Parse there is no running parse to stop: the code is only recorded, and the next Parse
  // fails on it before it reads any input.
  void RaiseError(XML_Error code) override {
    if (error_ != XML_ERROR_NONE || code == XML_ERROR_NONE) return;
    error_ = code;
    // Expat stops at the next event boundary; later callbacks are dropped by the
    // trampolines.
    if (parser_->in_parse_) XML_StopParser(parser_->expat_, XML_FALSE);
  }

  XML_Error RaisedError() const override { return error_; }

  void GetPosition(unsigned long* line, unsigned long* column,
                   unsigned long* byte_index) const override {
    if (line) *line = XML_GetCurrentLineNumber(parser_->expat_);
    if (column) *column = XML_GetCurrentColumnNumber(parser_->expat_);
    if (byte_index) {
      // Expat gives a negative index when it has no current event; callers then get 0.
      XML_Index index = XML_GetCurrentByteIndex(parser_->expat_);
      *byte_index = index < 0 ? 0 : static_cast<unsigned long>(index);
    }
  }

  // Records the xmlns declarations of an element that starts.
  void EnterElement(const char** atts) {
    // Pushed even for an element that declares nothing, so that marks and open elements stay
    // paired. With 2 bindings outside and 1 declared here, the mark is 2, and LeaveElement cuts
    // the list from 3 back to 2.
    marks_.push_back(bindings_.size());
    for (const char** a = atts; a && a[0] && a[1]; a += 2) {
      if (std::strcmp(a[0], "xmlns") == 0) {
        // A declaration with an empty value is kept too: it hides an outer default namespace,
        // because Lookup stops at the innermost match.
        bindings_.emplace_back("", a[1]);
      } else if (std::strncmp(a[0], "xmlns:", 6) == 0) {
        bindings_.emplace_back(a[0] + 6, a[1]);
      }
    }
  }

  void LeaveElement() {
    if (marks_.empty()) return;
    bindings_.resize(marks_.back());
    marks_.pop_back();
  }

  void Reset() {
    bindings_.clear();
    marks_.clear();
    error_ = XML_ERROR_NONE;
  }

 private:
  // The innermost binding of |prefix| ("" for the default namespace), "" if none.
  std::string_view Lookup(std::string_view prefix) const {
    // Searched from the back so that an inner declaration wins over an outer one of the same
    // prefix. The returned view points into bindings_ and holds only until that vector next
    // changes.
    for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it) {
      if (it->first == prefix) return it->second;
    }
    return {};
  }

  XmlParser* const parser_;
  std::vector<std::pair<std::string, std::string>> bindings_;  // prefix, namespace
  std::vector<size_t> marks_;  // bindings_ size at each open element
  XML_Error error_ = XML_ERROR_NONE;
};

// Naming the encoding makes Expat read the input as UTF-8 whatever the document declares; judging
// the declared encoding is left to the handler's XmlDeclaration.
XmlParser::XmlParser(XmlParseHandler* handler)
    : handler_(handler), expat_(XML_ParserCreate("UTF-8")), context_(new ParseContext(this)) {
  QV_CHECK(handler_ != nullptr);
  QV_CHECK_MSG(expat_ != nullptr, "out of memory creating the XML parser");
  InstallHandlers();
}

XmlParser::~XmlParser() { XML_ParserFree(expat_); }

void XmlParser::InstallHandlers() {
  // The trampolines cast this pointer back to the parser, so the object must keep its address
  // while Expat holds it.
  XML_SetUserData(expat_, this);
  XML_SetElementHandler(expat_, &XmlParser::OnStartElement, &XmlParser::OnEndElement);
  XML_SetCharacterDataHandler(expat_, &XmlParser::OnCharacterData);
  XML_SetXmlDeclHandler(expat_, &XmlParser::OnXmlDecl);
  // A DOCTYPE stops the parse before its first declaration; the entity handler is
  // a second stop should Expat ever report a declaration without one. External
  // entities are never fetched (no handler) and parameter entities never parsed.
  XML_SetStartDoctypeDeclHandler(expat_, &XmlParser::OnStartDoctype);
  XML_SetEntityDeclHandler(expat_, &XmlParser::OnEntityDecl);
  XML_SetParamEntityParsing(expat_, XML_PARAM_ENTITY_PARSING_NEVER);
}

void XmlParser::Reset() {
  QV_DCHECK_MSG(!in_parse_, "XmlParser::Reset called from a parse callback");
  // XML_ParserReset clears the handlers; they are installed again.
  XML_ParserReset(expat_, "UTF-8");
  InstallHandlers();
  // A failed parse can stop with elements still open; bindings or depth left from it would give
  // wrong names and an early depth error in the next document.
  context_->Reset();
  depth_ = 0;
  error_reported_ = false;
}

// The single piece is also the final one, so a truncated document fails instead of waiting for
// more input.
bool XmlParser::ParseXml(XmlParseHandler* handler, std::string_view text) {
  XmlParser parser(handler);
  return parser.Parse(text.data(), text.size(), true);
}

XML_Error XmlParser::ErrorCode() const { return context_->RaisedError(); }

XmlParseContext* XmlParser::Context() { return context_.get(); }

// Reached on every failed Parse, including repeated calls after the error, but it logs and
// notifies the handler only the first time after construction or Reset.
void XmlParser::Fail() {
  if (error_reported_) return;
  error_reported_ = true;
  XML_Error code = context_->RaisedError();
  unsigned long line = 0, column = 0;
  context_->GetPosition(&line, &column, nullptr);
  LOG(LS_VERBOSE) << "XML parse failed at line " << line << ", column " << column << ": "
                  << XML_ErrorString(code) << " (" << static_cast<int>(code) << ")";
  handler_->Error(context_.get(), code);
}

bool XmlParser::Parse(const char* data, size_t len, bool is_final) {
  QV_DCHECK_MSG(!in_parse_, "XmlParser::Parse called from a parse callback");
  if (context_->RaisedError() != XML_ERROR_NONE) {
    Fail();
    return false;
  }
  // Null data counts as empty input. The loop body still runs once, so a final call without data
  // tells Expat that the document has ended.
  if (!data) len = 0;
  in_parse_ = true;
  bool ok = true;
  // Expat takes int lengths; feed larger inputs in pieces.
  do {
    int piece = static_cast<int>(std::min<size_t>(len, INT_MAX));
    // For 3,000,000,000 bytes the first piece is 2,147,483,647 long and not the last; the
    // remaining 852,516,353 bytes carry the final flag.
    bool last = static_cast<size_t>(piece) == len;
    if (XML_Parse(expat_, data, piece, (is_final && last) ? XML_TRUE : XML_FALSE) !=
        XML_STATUS_OK) {
      // A handler's error takes precedence over Expat's XML_ERROR_ABORTED.
      context_->RaiseError(XML_GetErrorCode(expat_));
      ok = false;
      break;
    }
    data += piece;
    len -= static_cast<size_t>(piece);
  } while (len > 0);
  in_parse_ = false;
  // The recorded error is tested besides Expat's status, so an error raised by a handler fails the
  // call even if Expat reports success.
  if (!ok || context_->RaisedError() != XML_ERROR_NONE) {
    Fail();
    return false;
  }
  return true;
}

void XmlParser::OnStartElement(void* user, const XML_Char* name, const XML_Char** atts) {
  auto* self = static_cast<XmlParser*>(user);
  if (self->context_->RaisedError() != XML_ERROR_NONE) return;
  // The root is level 1: with a limit of 256, the 257th nested element raises the error. The count
  // is not taken back then, as later end events are dropped; Reset clears it.
  if (++self->depth_ > self->max_depth_) {
    LOG(LS_VERBOSE) << "XML nesting deeper than " << self->max_depth_ << " levels";
    self->context_->RaiseError(XML_ERROR_ABORTED);
    return;
  }
  // Comes before the handler's call, because an element's own name and attributes may use prefixes
  // that it declares itself.
  self->context_->EnterElement(atts);
  self->handler_->StartElement(self->context_.get(), name, atts);
}

void XmlParser::OnEndElement(void* user, const XML_Char* name) {
  auto* self = static_cast<XmlParser*>(user);
  if (self->context_->RaisedError() != XML_ERROR_NONE) return;
  self->handler_->EndElement(self->context_.get(), name);
  // Names of the ending element still resolve inside its own EndElement.
  self->context_->LeaveElement();
  --self->depth_;
}

void XmlParser::OnCharacterData(void* user, const XML_Char* text, int len) {
  auto* self = static_cast<XmlParser*>(user);
  if (self->context_->RaisedError() != XML_ERROR_NONE) return;
  self->handler_->CharacterData(self->context_.get(), text, len);
}

void XmlParser::RefuseDoctype(const char* what) {
  // Whichever of the two declaration events comes first logs and raises the error; a second one
  // ends here silently.
  if (context_->RaisedError() != XML_ERROR_NONE) return;
  LOG(LS_WARNING) << "XML with " << what << " refused";
  context_->RaiseError(XML_ERROR_ABORTED);
}

void XmlParser::OnStartDoctype(void* user, const XML_Char*, const XML_Char*, const XML_Char*,
                               int) {
  static_cast<XmlParser*>(user)->RefuseDoctype("a document type declaration");
}

void XmlParser::OnEntityDecl(void* user, const XML_Char*, int, const XML_Char*, int,
                             const XML_Char*, const XML_Char*, const XML_Char*,
                             const XML_Char*) {
  static_cast<XmlParser*>(user)->RefuseDoctype("an entity declaration");
}

void XmlParser::OnXmlDecl(void* user, const XML_Char* version, const XML_Char* encoding,
                          int standalone) {
  auto* self = static_cast<XmlParser*>(user);
  if (self->context_->RaisedError() != XML_ERROR_NONE) return;
  // Expat also calls this for text declarations of external entities, which are
  // never loaded here, so every call is the document's own declaration.
  self->handler_->XmlDeclaration(self->context_.get(), version, encoding, standalone);
}

}  // namespace buzz
