// An XML element: a name, attributes in insertion order, and children (elements
// and text runs) in document order. The element owns its whole subtree.
//
// Text form (Str): the tree printed compactly, with no XML declaration, no line
// breaks and no indentation:
//   <Name a="1" b="2"/>                  an element without children
//   <Name a="1">children</Name>          an element with children
// Attributes appear in insertion order, each as a blank, the name, "=" and the
// value in double quotation marks. In attribute values exactly the four
// characters < > & " are escaped (&lt; &gt; &amp; &quot;); in text < > & are.
// Nothing else is escaped: apostrophes, tabs, line breaks and bytes above 0x7F
// pass unchanged (the text is UTF-8). Names in the empty namespace print as their
// local part, so the system's namespace-free XML prints exactly as built. A
// namespaced element gets an xmlns="..." declaration where its namespace differs
// from its parent's, and a namespaced attribute gets a generated prefix
// ("ns1", "ns2", ... declared on the same element; "xml:" for the XML namespace).
//
// Threading: none of its own; one thread at a time.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/QName.h"
#include "base/XmlAttr.h"
#include "base/XmlChild.h"

namespace buzz {

class XmlText;

class XmlElement : public XmlChild {
 public:
  explicit XmlElement(const QName& name);
  // Deep copy of |other|'s name, attributes and subtree; the copy has no parent.
  XmlElement(const XmlElement& other);
  XmlElement& operator=(const XmlElement&) = delete;
  // Deletes the subtree (without recursion, so a deep tree cannot exhaust the
  // stack). An element still attached to a parent must not be deleted directly.
  ~XmlElement() override;

  bool IsText() const override { return false; }

  const QName& Name() const { return name_; }
  void SetName(const QName& name) { name_ = name; }

  // The value of the attribute, or an empty string when it is absent.
  const std::string& Attr(const QName& name) const;
  bool HasAttr(const QName& name) const;
  // Replaces the value of an existing attribute in place (its position is kept),
  // or appends a new attribute at the end.
  void SetAttr(const QName& name, std::string_view value);
  // Same as SetAttr (the library's other spelling).
  void AddAttr(const QName& name, std::string_view value) { SetAttr(name, value); }
  void ClearAttr(const QName& name);
  void ClearAttrs() { attrs_.clear(); }
  // In insertion order.
  const std::vector<XmlAttr>& Attrs() const { return attrs_; }

  XmlChild* FirstChild() { return first_child_; }
  const XmlChild* FirstChild() const { return first_child_; }
  XmlChild* LastChild() { return last_child_; }
  const XmlChild* LastChild() const { return last_child_; }
  bool HasChildren() const { return first_child_ != nullptr; }

  // The first child element; the next sibling element of this one.
  XmlElement* FirstElement();
  const XmlElement* FirstElement() const;
  XmlElement* NextElement();
  const XmlElement* NextElement() const;
  // The first child element named |name|; the next sibling element so named.
  XmlElement* FirstNamed(const QName& name);
  const XmlElement* FirstNamed(const QName& name) const;
  XmlElement* NextNamed(const QName& name);
  const XmlElement* NextNamed(const QName& name) const;

  // The concatenated text of the direct text children (not of descendants).
  std::string BodyText() const;
  // Replaces all children by one text run (none for an empty text).
  void SetBodyText(std::string_view text);
  // BodyText of the first child element named |name|, or "" when there is none.
  std::string TextNamed(const QName& name) const;

  // Appends |child| and takes ownership of it. It must not have a parent.
  void AddElement(XmlElement* child);
  void AddElement(std::unique_ptr<XmlElement> child) { AddElement(child.release()); }
  // Appends text; it joins a text run that is the last child.
  void AddText(std::string_view text);
  // Inserts |child| (owned from then on, without a parent) after |predecessor|,
  // or first when |predecessor| is null. |predecessor| must be a child of this.
  void InsertChildAfter(XmlChild* predecessor, XmlChild* child);
  // Deletes the child after |predecessor|, or the first child when it is null.
  void RemoveChildAfter(XmlChild* predecessor);
  // Detaches |child| and hands it to the caller. |child| must be a child of this.
  std::unique_ptr<XmlChild> ReleaseChild(XmlChild* child);
  void ClearChildren();

  // The text form above. Recurses once per nesting level (parsed trees are
  // bounded by XmlParser's depth limit).
  std::string Str() const;

  // Parses a whole document and returns its root element, or null when the text
  // is not well-formed XML (or breaks XmlParser's default rules).
  static std::unique_ptr<XmlElement> ForStr(std::string_view text);

 private:
  void PrintTo(std::string* out, std::vector<std::pair<std::string, std::string>>* scope,
               const std::string& default_ns) const;
  void Append(XmlChild* child);

  QName name_;
  std::vector<XmlAttr> attrs_;
  XmlChild* first_child_ = nullptr;
  XmlChild* last_child_ = nullptr;
};

}  // namespace buzz
