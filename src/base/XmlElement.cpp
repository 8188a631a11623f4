/*
 * Keeps an element's children as a singly linked list with a tail pointer, edits that list, finds
 * attributes and elements by name, and copies or prints whole trees. Each edit keeps parent_, the
 * next_child_ chain, first_child_ and last_child_ in step; the last two are both null when there
 * are no children. The parent owns its children through these raw links, and ReleaseChild turns
 * that ownership back into a unique_ptr. Copying and destruction walk the tree with explicit
 * lists, while printing recurses once per level.
 */
#include "base/XmlElement.h"

#include <utility>

#include "base/Check.h"
#include "base/XmlBuilder.h"
#include "base/XmlParser.h"
#include "base/XmlText.h"

namespace buzz {
namespace {

// A double quote is escaped only in attribute values, because AppendAttribute delimits them with
// double quotes. The text a"b stays as it is, while the same attribute value becomes a&quot;b.
void AppendEscaped(std::string_view text, bool in_attribute, std::string* out) {
  for (char c : text) {
    switch (c) {
      case '<':
        out->append("&lt;");
        break;
      case '>':
        out->append("&gt;");
        break;
      case '&':
        out->append("&amp;");
        break;
      case '"':
        if (in_attribute) {
          out->append("&quot;");
          break;
        }
        [[fallthrough]];
      default:
        out->push_back(c);
    }
  }
}

// Writes its own leading space, so calls can follow the tag name or one another directly. Only the
// value is escaped; the name goes out as given.
void AppendAttribute(std::string_view name, std::string_view value, std::string* out) {
  out->push_back(' ');
  out->append(name);
  out->append("=\"");
  AppendEscaped(value, true, out);
  out->push_back('"');
}

// Copies name and attributes only.
XmlElement* ShallowCopy(const XmlElement& source) {
  auto* copy = new XmlElement(source.Name());
  for (const XmlAttr& attr : source.Attrs()) copy->SetAttr(attr.Name(), attr.Value());
  return copy;
}

}  // namespace

XmlElement::XmlElement(const QName& name) : name_(name) {}

// The copy starts detached, without parent or sibling. Each work item pairs a source element with
// a copy whose children are still to be added. Taking items from the back affects only which
// element is filled next; siblings keep their order, since one pass appends all children of a
// source.
XmlElement::XmlElement(const XmlElement& other) : XmlChild(), name_(other.name_), attrs_(other.attrs_) {
  // An explicit work list instead of recursion, as in the destructor.
  std::vector<std::pair<const XmlElement*, XmlElement*>> work{{&other, this}};
  while (!work.empty()) {
    auto [source, target] = work.back();
    work.pop_back();
    for (const XmlChild* child = source->FirstChild(); child; child = child->NextChild()) {
      if (const XmlText* text = child->AsText()) {
        target->Append(new XmlText(text->Text()));
      } else {
        XmlElement* copy = ShallowCopy(*child->AsElement());
        target->Append(copy);
        work.emplace_back(child->AsElement(), copy);
      }
    }
  }
}

XmlElement::~XmlElement() {
  QV_DCHECK_MSG(Parent() == nullptr, "deleting an XmlElement that its parent still owns");
  // Detach every descendant into a flat list before deleting, so that no
  // destructor recurses into its children.
  std::vector<XmlChild*> doomed;
  for (XmlChild* c = first_child_; c; c = c->next_child_) doomed.push_back(c);
  first_child_ = last_child_ = nullptr;
  while (!doomed.empty()) {
    XmlChild* child = doomed.back();
    doomed.pop_back();
    if (XmlElement* element = child->AsElement()) {
      for (XmlChild* c = element->first_child_; c; c = c->next_child_) doomed.push_back(c);
      // With its list emptied, this element's own destructor finds no children, so deletion stays
      // one level deep however deep the tree is.
      element->first_child_ = element->last_child_ = nullptr;
    }
    // Must precede the delete, since an element's destructor checks that it has no parent.
    child->parent_ = nullptr;
    delete child;
  }
}

// A missing attribute and one with an empty value look the same here; HasAttr tells them apart. A
// found value is returned by reference into attrs_, so changing the attributes can invalidate it.
const std::string& XmlElement::Attr(const QName& name) const {
  // Never destroyed, so the reference stays valid during static destruction too.
  static const std::string* const kEmpty = new std::string;
  for (const XmlAttr& attr : attrs_) {
    if (attr.Name() == name) return attr.Value();
  }
  return *kEmpty;
}

bool XmlElement::HasAttr(const QName& name) const {
  for (const XmlAttr& attr : attrs_) {
    if (attr.Name() == name) return true;
  }
  return false;
}

// Replacing the value in place keeps each name unique and the attribute order unchanged; a new
// name goes last.
void XmlElement::SetAttr(const QName& name, std::string_view value) {
  for (XmlAttr& attr : attrs_) {
    if (attr.Name() == name) {
      attr.SetValue(value);
      return;
    }
  }
  attrs_.emplace_back(name, value);
}

void XmlElement::ClearAttr(const QName& name) {
  for (auto it = attrs_.begin(); it != attrs_.end(); ++it) {
    if (it->Name() == name) {
      attrs_.erase(it);
      return;
    }
  }
}

XmlElement* XmlElement::FirstElement() {
  for (XmlChild* c = first_child_; c; c = c->NextChild()) {
    if (!c->IsText()) return c->AsElement();
  }
  return nullptr;
}

const XmlElement* XmlElement::FirstElement() const {
  // The non-const version only reads the list, so casting const away modifies nothing.
  return const_cast<XmlElement*>(this)->FirstElement();
}

XmlElement* XmlElement::NextElement() {
  for (XmlChild* c = NextChild(); c; c = c->NextChild()) {
    if (!c->IsText()) return c->AsElement();
  }
  return nullptr;
}

const XmlElement* XmlElement::NextElement() const {
  return const_cast<XmlElement*>(this)->NextElement();
}

// Looks at direct children only, in document order; NextNamed on the result goes on to the next
// match.
XmlElement* XmlElement::FirstNamed(const QName& name) {
  for (XmlElement* e = FirstElement(); e; e = e->NextElement()) {
    if (e->Name() == name) return e;
  }
  return nullptr;
}

const XmlElement* XmlElement::FirstNamed(const QName& name) const {
  return const_cast<XmlElement*>(this)->FirstNamed(name);
}

XmlElement* XmlElement::NextNamed(const QName& name) {
  for (XmlElement* e = NextElement(); e; e = e->NextElement()) {
    if (e->Name() == name) return e;
  }
  return nullptr;
}

const XmlElement* XmlElement::NextNamed(const QName& name) const {
  return const_cast<XmlElement*>(this)->NextNamed(name);
}

// Joins the direct text runs and skips text inside child elements: the children "a", an element
// holding "x", and "c" give "ac".
std::string XmlElement::BodyText() const {
  std::string text;
  for (const XmlChild* c = first_child_; c; c = c->NextChild()) {
    if (const XmlText* t = c->AsText()) text.append(t->Text());
  }
  return text;
}

// Removes child elements as well as text. Empty text leaves no children at all, because AddText
// adds no node for it.
void XmlElement::SetBodyText(std::string_view text) {
  ClearChildren();
  AddText(text);
}

// A missing child and a child without text both give an empty string.
std::string XmlElement::TextNamed(const QName& name) const {
  const XmlElement* child = FirstNamed(name);
  return child ? child->BodyText() : std::string();
}

// Links the node without any check, so callers must pass one that is detached and not null.
void XmlElement::Append(XmlChild* child) {
  child->parent_ = this;
  child->next_child_ = nullptr;
  if (last_child_) {
    last_child_->next_child_ = child;
  } else {
    first_child_ = child;
  }
  last_child_ = child;
}

void XmlElement::AddElement(XmlElement* child) {
  // A node that already has a parent is refused: linking it again would overwrite its next_child_,
  // cutting the first list, and give it two owners.
  QV_CHECK(child != nullptr && child->parent_ == nullptr && child != this);
  Append(child);
}

void XmlElement::AddText(std::string_view text) {
  if (text.empty()) return;
  // Extends a trailing run, so text that arrives in pieces becomes one node.
  if (last_child_ && last_child_->IsText()) {
    last_child_->AsText()->AddText(text);
  } else {
    Append(new XmlText(text));
  }
}

// A null predecessor inserts at the front.
void XmlElement::InsertChildAfter(XmlChild* predecessor, XmlChild* child) {
  QV_CHECK(child != nullptr && child->parent_ == nullptr && child != this);
  QV_CHECK(predecessor == nullptr || predecessor->parent_ == this);
  child->parent_ = this;
  if (predecessor) {
    child->next_child_ = predecessor->next_child_;
    predecessor->next_child_ = child;
  } else {
    child->next_child_ = first_child_;
    first_child_ = child;
  }
  // Nothing follows the new child, so it is the tail; this also covers insertion into an empty
  // list.
  if (child->next_child_ == nullptr) last_child_ = child;
}

std::unique_ptr<XmlChild> XmlElement::ReleaseChild(XmlChild* child) {
  QV_CHECK(child != nullptr && child->parent_ == this);
  XmlChild* before = nullptr;
  // The list has no back links, so the predecessor is found by walking. The parent check above is
  // what guarantees that the walk meets child before the list ends.
  for (XmlChild* c = first_child_; c != child; c = c->next_child_) before = c;
  (before ? before->next_child_ : first_child_) = child->next_child_;
  // For an only child, before is null, so both end pointers become null.
  if (last_child_ == child) last_child_ = before;
  child->next_child_ = nullptr;
  child->parent_ = nullptr;
  return std::unique_ptr<XmlChild>(child);
}

void XmlElement::RemoveChildAfter(XmlChild* predecessor) {
  QV_CHECK(predecessor == nullptr || predecessor->parent_ == this);
  // There may be nothing to remove: an empty list, or a predecessor that is the last child.
  XmlChild* doomed = predecessor ? predecessor->next_child_ : first_child_;
  if (doomed) ReleaseChild(doomed);  // the returned owner deletes it
}

void XmlElement::ClearChildren() {
  while (first_child_) ReleaseChild(first_child_);
}

// The scope holds the prefix and namespace pairs declared on the path from the root, and
// default_ns is the default namespace set by the parent. Element names carry no prefix; xmlns is
// written only where the namespace changes, so a child without a namespace under a parent with one
// gets an empty xmlns.
void XmlElement::PrintTo(std::string* out, std::vector<std::pair<std::string, std::string>>* scope,
                         const std::string& default_ns) const {
  const size_t scope_mark = scope->size();
  out->push_back('<');
  out->append(name_.LocalPart());
  if (name_.Namespace() != default_ns) AppendAttribute("xmlns", name_.Namespace(), out);

  // Prefixes for namespaced attributes: declared first, used below.
  std::vector<std::string> attr_names;
  attr_names.reserve(attrs_.size());
  for (const XmlAttr& attr : attrs_) {
    const std::string& ns = attr.Name().Namespace();
    std::string prefix;
    if (ns.empty()) {
      attr_names.push_back(attr.Name().LocalPart());
      continue;
    } else if (ns == kNamespaceXml) {
      // The XML namespaces standard binds this prefix, so no declaration is written.
      prefix = "xml";
    } else if (ns == kNamespaceXmlns) {
      prefix = "xmlns";
    } else {
      // Default namespaces do not apply to attributes, so a prefix is needed even when the
      // attribute shares its element's namespace.
      for (auto it = scope->rbegin(); it != scope->rend(); ++it) {
        if (it->second == ns) {
          prefix = it->first;
          break;
        }
      }
      if (prefix.empty()) {
        // Unique along the path: the index only grows while descending.
        prefix = "ns" + std::to_string(scope->size() + 1);
        // From an empty scope, the first namespace gets ns1 and a second one ns2; another
        // attribute in the first namespace finds ns1 again.
        scope->emplace_back(prefix, ns);
        AppendAttribute("xmlns:" + prefix, ns, out);
      }
    }
    attr_names.push_back(prefix + ":" + attr.Name().LocalPart());
  }
  for (size_t i = 0; i < attrs_.size(); ++i) AppendAttribute(attr_names[i], attrs_[i].Value(), out);

  if (!first_child_) {
    out->append("/>");
  } else {
    out->push_back('>');
    for (const XmlChild* c = first_child_; c; c = c->NextChild()) {
      if (const XmlText* text = c->AsText()) {
        AppendEscaped(text->Text(), false, out);
      } else {
        c->AsElement()->PrintTo(out, scope, name_.Namespace());
      }
    }
    out->append("</");
    out->append(name_.LocalPart());
    out->push_back('>');
  }
  // Declarations end with their element, so the next sibling starts from the parent's scope and
  // may use the same prefix anew.
  scope->resize(scope_mark);
}

std::string XmlElement::Str() const {
  std::string out;
  std::vector<std::pair<std::string, std::string>> scope;
  // Starting with no default namespace and no prefixes makes the output declare what it uses, even
  // when this element sits inside a larger tree.
  PrintTo(&out, &scope, std::string());
  return out;
}

std::unique_ptr<XmlElement> XmlElement::ForStr(std::string_view text) {
  XmlBuilder builder;
  if (!XmlParser::ParseXml(&builder, text)) return nullptr;
  return builder.CreateElement();
}

}  // namespace buzz
