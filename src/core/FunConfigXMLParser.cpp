/*
 * Fills a map of sections from XML as the parser reports elements. Parse resets the state and
 * lends out the target for one call. The handler forwards each start and end to the two On
 * methods, which use state_ and depth_ to tell the root from the elements inside it.
 */
#include "core/FunConfigXMLParser.h"

#include <cctype>
#include <string>

#include "base/QName.h"

namespace {

constexpr char kRootName[] = "qvfunconfig";

bool IsRootName(const std::string& name) {
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == kRootName;
}

}  // namespace

void FunConfigXMLParser::ParseHandler::StartElement(buzz::XmlParseContext* context,
                                                    const char* name, const char** atts) {
  owner_->OnStartElement(context, name, atts);
}

void FunConfigXMLParser::ParseHandler::EndElement(buzz::XmlParseContext*, const char*) {
  owner_->OnEndElement();
}

FunConfigXMLParser::FunConfigXMLParser() : handler_(this), parser_(&handler_) {}

bool FunConfigXMLParser::Parse(Map* target, const char* text, size_t length) {
  parser_.Reset();
  target_ = target;
  state_ = kOutsideRoot;
  depth_ = 0;
  const bool ok = parser_.Parse(text, length, /*is_final=*/true);
  target_ = nullptr;
  return ok;
}

void FunConfigXMLParser::OnStartElement(buzz::XmlParseContext* context, const char* name,
                                        const char** atts) {
  const std::string section = context->ResolveQName(name, /*is_attr=*/false).Merged();
  if (state_ == kOutsideRoot) {
    if (!IsRootName(section)) {
      context->RaiseError(XML_ERROR_SYNTAX);
      return;
    }
    state_ = kInsideRoot;
    depth_ = 0;
    return;
  }
  // Nesting is not kept: an element inside a section becomes a section of its own in the same map.
  ++depth_;
  // A fresh map, so that a repeated section keeps none of its predecessor.
  QVObj& slot = (*target_)[section];
  slot = QVObj(Map());
  Map& values = slot.ToMap();
  for (const char** a = atts; a[0] != nullptr && a[1] != nullptr; a += 2)
    values[a[0]] = QVObj(a[1]);
}

void FunConfigXMLParser::OnEndElement() {
  if (state_ != kInsideRoot) return;
  // Depth 0 means the root itself closes: root, a, /a takes depth_ through 0, 1, 0, and the next
  // end leaves the root.
  if (depth_ == 0)
    state_ = kOutsideRoot;
  else
    --depth_;
}
