// One attribute of an XmlElement: a name and its unescaped value.
#pragma once

#include <string>
#include <string_view>

#include "base/QName.h"

namespace buzz {

class XmlAttr {
 public:
  XmlAttr(const QName& name, std::string_view value) : name_(name), value_(value) {}

  const QName& Name() const { return name_; }
  const std::string& Value() const { return value_; }
  void SetValue(std::string_view value) { value_.assign(value); }

 private:
  QName name_;
  std::string value_;
};

}  // namespace buzz
