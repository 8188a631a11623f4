// A node among the children of an XmlElement: either an element or a run of text.
// Children form a singly linked list owned by their parent element.
#pragma once

namespace buzz {

class XmlElement;
class XmlText;

class XmlChild {
 public:
  virtual ~XmlChild() = default;
  XmlChild(const XmlChild&) = delete;
  XmlChild& operator=(const XmlChild&) = delete;

  // The next sibling (element or text), or null after the last one.
  XmlChild* NextChild() { return next_child_; }
  const XmlChild* NextChild() const { return next_child_; }
  // The element that owns this child, or null for a detached node.
  XmlElement* Parent() { return parent_; }
  const XmlElement* Parent() const { return parent_; }

  virtual bool IsText() const = 0;
  // This node as an element or text, or null when it is the other kind.
  XmlElement* AsElement();
  const XmlElement* AsElement() const;
  XmlText* AsText();
  const XmlText* AsText() const;

 protected:
  XmlChild() = default;

 private:
  friend class XmlElement;
  XmlChild* next_child_ = nullptr;
  XmlElement* parent_ = nullptr;
};

}  // namespace buzz
