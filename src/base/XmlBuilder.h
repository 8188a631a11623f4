// An XmlParseHandler that builds an XmlElement tree: names are resolved through
// the parse context, namespace declarations are not kept as attributes (the
// printer declares what the names need), and adjacent text joins into one run.
//
// Threading: as XmlParser; one parse at a time.
#pragma once

#include <memory>

#include "base/XmlElement.h"
#include "base/XmlParseHandler.h"

namespace buzz {

class XmlBuilder : public XmlParseHandler {
 public:
  XmlBuilder() = default;
  ~XmlBuilder() override = default;

  void StartElement(XmlParseContext* context, const char* name, const char** atts) override;
  void EndElement(XmlParseContext* context, const char* name) override;
  void CharacterData(XmlParseContext* context, const char* text, int len) override;
  void Error(XmlParseContext* context, XML_Error code) override;

  // Hands over the root once its end tag has been parsed without error; null
  // otherwise (nothing parsed, root still open, or the parse failed).
  std::unique_ptr<XmlElement> CreateElement();
  // The finished root, still owned by the builder, or null as for CreateElement.
  const XmlElement* BuiltElement() const;
  // Drops any tree and error, ready for the next document.
  void Reset();

 private:
  std::unique_ptr<XmlElement> root_;
  XmlElement* current_ = nullptr;  // the innermost open element
  bool error_ = false;
};

}  // namespace buzz
