// An XML name: a namespace URI and a local part. The system's own XML has no
// namespaces, so a QName is normally built implicitly from a plain name
// ("Command"), which gives the empty namespace.
#pragma once

#include <compare>
#include <string>
#include <string_view>

namespace buzz {

// The namespaces that are bound without a declaration.
inline constexpr char kNamespaceXml[] = "http://www.w3.org/XML/1998/namespace";
inline constexpr char kNamespaceXmlns[] = "http://www.w3.org/2000/xmlns/";

class QName {
 public:
  QName() = default;
  // A name in the empty namespace; the text is taken whole (a colon is not split).
  QName(const char* local) : local_(local ? local : "") {}
  QName(std::string_view local) : local_(local) {}
  QName(const std::string& local) : local_(local) {}
  QName(std::string_view ns, std::string_view local) : namespace_(ns), local_(local) {}

  const std::string& Namespace() const { return namespace_; }
  const std::string& LocalPart() const { return local_; }
  // "namespace:local", or the local part alone in the empty namespace.
  std::string Merged() const;
  bool IsEmpty() const { return namespace_.empty() && local_.empty(); }

  bool operator==(const QName& other) const = default;
  std::strong_ordering operator<=>(const QName& other) const = default;

 private:
  std::string namespace_;
  std::string local_;
};

}  // namespace buzz
