// Small lookups over gloox elements shared by the Jingle readers.
#pragma once

#include <gloox/tag.h>

#include <string>

namespace qvjingle {

// The first child element named |name| in namespace |ns| (prefixed or not), or null.
inline const gloox::Tag* FindChildIn(const gloox::Tag& parent, const std::string& name, const std::string& ns) {
  for (const gloox::Tag* child : parent.children()) {
    if (child->name() == name && child->xmlns() == ns) return child;
  }
  return nullptr;
}

}  // namespace qvjingle
