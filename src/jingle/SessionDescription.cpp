/*
 * Holds a session's contents in the order they were added, finds them by name and makes deep
 * copies.
 */
#include "jingle/SessionDescription.h"

namespace qvjingle {

ContentDescription::~ContentDescription() = default;

ContentTransport ContentDescription::GetTransport() const { return ContentTransport::None(); }

// Takes ownership of the description, which may be null. Names are not checked for duplicates; a
// lookup returns the first match.
void SessionDescription::AddContent(const std::string& name, const std::string& type,
                                    ContentDescription* description) {
  contents_.push_back(ContentInfo{name, type, std::unique_ptr<ContentDescription>(description)});
}

const ContentInfo* SessionDescription::GetContentByName(const std::string& name) const {
  for (const ContentInfo& content : contents_) {
    if (content.name == name) return &content;
  }
  return nullptr;
}

// The caller owns the result. Each description is cloned through its own Copy, so the two objects
// share none, and a null one stays null.
SessionDescription* SessionDescription::Copy() const {
  auto* copy = new SessionDescription;
  for (const ContentInfo& content : contents_) {
    copy->AddContent(content.name, content.type,
                     content.description ? content.description->Copy() : nullptr);
  }
  return copy;
}

}  // namespace qvjingle
