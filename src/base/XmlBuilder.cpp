/*
 * Turns the parser's start, text and end callbacks into a tree. The member current_ moves down on
 * a start tag and back to the parent on an end tag, so it is null before the root opens and after
 * it closes. An error latches: later callbacks do nothing until Reset.
 */
#include "base/XmlBuilder.h"

#include <cstring>
#include <string_view>

namespace buzz {

void XmlBuilder::StartElement(XmlParseContext* context, const char* name, const char** atts) {
  if (error_) return;
  auto element = std::make_unique<XmlElement>(context->ResolveQName(name, false));
  for (const char** a = atts; a && a[0] && a[1]; a += 2) {
    if (std::strcmp(a[0], "xmlns") == 0 || std::strncmp(a[0], "xmlns:", 6) == 0) continue;
    element->SetAttr(context->ResolveQName(a[0], true), a[1]);
  }
  // Taken before the move empties element; from then on the tree owns the node.
  XmlElement* raw = element.get();
  if (current_) {
    current_->AddElement(std::move(element));
  } else if (!root_) {
    root_ = std::move(element);
  } else {
    // Expat allows only one root; this is a guard, not an expected path.
    context->RaiseError(XML_ERROR_JUNK_AFTER_DOC_ELEMENT);
    return;
  }
  current_ = raw;
}

void XmlBuilder::EndElement(XmlParseContext* context, const char* name) {
  if (error_ || !current_) return;
  current_ = current_->Parent();
}

void XmlBuilder::CharacterData(XmlParseContext* context, const char* text, int len) {
  if (error_ || !current_ || len <= 0) return;
  current_->AddText(std::string_view(text, static_cast<size_t>(len)));
}

void XmlBuilder::Error(XmlParseContext* context, XML_Error code) { error_ = true; }

std::unique_ptr<XmlElement> XmlBuilder::CreateElement() {
  if (!BuiltElement()) return nullptr;
  // The move leaves root_ null, so a second call returns null.
  return std::move(root_);
}

const XmlElement* XmlBuilder::BuiltElement() const {
  // A non-null current_ means the root is still open.
  if (error_ || current_) return nullptr;
  return root_.get();
}

void XmlBuilder::Reset() {
  root_.reset();
  current_ = nullptr;
  error_ = false;
}

}  // namespace buzz
