// A run of character data inside an element, kept unescaped (as UTF-8 text).
#pragma once

#include <string>
#include <string_view>

#include "base/XmlChild.h"

namespace buzz {

class XmlText : public XmlChild {
 public:
  explicit XmlText(std::string_view text) : text_(text) {}

  bool IsText() const override { return true; }
  const std::string& Text() const { return text_; }
  void SetText(std::string_view text) { text_.assign(text); }
  void AddText(std::string_view text) { text_.append(text); }

 private:
  std::string text_;
};

}  // namespace buzz
