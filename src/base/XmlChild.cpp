/*
 * Downcasts a node by asking IsText() instead of using RTTI, so a node that is not text is taken
 * to be an XmlElement.
 */
#include "base/XmlChild.h"

#include "base/XmlElement.h"
#include "base/XmlText.h"

namespace buzz {

XmlElement* XmlChild::AsElement() { return IsText() ? nullptr : static_cast<XmlElement*>(this); }

const XmlElement* XmlChild::AsElement() const {
  return IsText() ? nullptr : static_cast<const XmlElement*>(this);
}

XmlText* XmlChild::AsText() { return IsText() ? static_cast<XmlText*>(this) : nullptr; }

const XmlText* XmlChild::AsText() const {
  return IsText() ? static_cast<const XmlText*>(this) : nullptr;
}

}  // namespace buzz
