/*
 * Carries a content description through gloox in both directions. ForWriting turns a description
 * into an element that tag() hands out; newInstance parses a received element into a description
 * or an error text. A plugin therefore holds either the element or the parse result, and clone
 * copies whichever is there.
 */
#include "jingle/DescriptionPlugin.h"

#include <gloox/tag.h>

#include "jingle/ContentDescriptions.h"

namespace qvjingle {

DescriptionPlugin::DescriptionPlugin() : gloox::Jingle::Plugin(kDescriptionPluginType) {}

DescriptionPlugin::~DescriptionPlugin() = default;

DescriptionPlugin* DescriptionPlugin::ForWriting(const ContentDescription* description, std::string* error) {
  std::unique_ptr<gloox::Tag> element;
  WriteError write_error;
  if (!WriteContent(PROTOCOL_JINGLE, description, &element, &write_error)) {
    *error = write_error.text;
    return nullptr;
  }
  auto* plugin = new DescriptionPlugin;
  plugin->element_ = std::move(element);
  return plugin;
}

const std::string& DescriptionPlugin::filterString() const {
  static const std::string filter = "content/description";
  return filter;
}

// gloox's caller owns the returned tag, hence a copy each time; a plugin that was read has no
// element and gives null.
gloox::Tag* DescriptionPlugin::tag() const { return element_ ? element_->clone() : nullptr; }

gloox::Jingle::Plugin* DescriptionPlugin::newInstance(const gloox::Tag* tag) const {
  auto* plugin = new DescriptionPlugin;
  if (!tag) {
    // Failure is reported through the error text, not a null plugin, so the session layer still
    // sees the content.
    plugin->error_ = "no description";
    return plugin;
  }
  plugin->content_type_ = tag->xmlns();
  std::unique_ptr<MediaContentDescription> description;
  ParseError parse_error;
  if (ParseContent(PROTOCOL_JINGLE, *tag, &description, &parse_error) && description) {
    plugin->description_ = std::move(description);
  } else {
    // Keeps error() non-empty for every failed parse, even one that gave no reason.
    plugin->error_ = parse_error.text.empty() ? "unreadable description" : parse_error.text;
  }
  return plugin;
}

gloox::Jingle::Plugin* DescriptionPlugin::clone() const {
  auto* plugin = new DescriptionPlugin;
  if (element_) plugin->element_.reset(element_->clone());
  if (description_) plugin->description_.reset(description_->Copy());
  plugin->content_type_ = content_type_;
  plugin->error_ = error_;
  return plugin;
}

}  // namespace qvjingle
