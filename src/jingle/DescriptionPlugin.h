// The content description of a Jingle content as gloox's Jingle layer carries it: a
// plugin that matches "description" in any namespace inside a content. Written,
// its element is the Jingle form of WriteContent; read, it holds what ParseContent
// made of the element, or the parse error, which the session layer answers with
// failed-application.
//
// Threading: plain values; made and read on the signalling thread.
#pragma once

#include <gloox/jingleplugin.h>

#include <memory>
#include <string>

#include "jingle/MediaContentDescription.h"

namespace qvjingle {

// The plugin type gloox sees: the first of the user-supplied types.
inline constexpr gloox::Jingle::JinglePluginType kDescriptionPluginType =
    static_cast<gloox::Jingle::JinglePluginType>(gloox::Jingle::PluginUser + 1);

class DescriptionPlugin : public gloox::Jingle::Plugin {
 public:
  // The prototype registered with gloox's session manager.
  DescriptionPlugin();
  ~DescriptionPlugin() override;

  // The plugin that writes |description| in the Jingle form; null with the
  // WriteContent error text in *error when that has no wire form.
  static DescriptionPlugin* ForWriting(const ContentDescription* description, std::string* error);

  // Read: the description made of the element, or null with error() set.
  const MediaContentDescription* description() const { return description_.get(); }
  MediaContentDescription* TakeDescription() { return description_.release(); }
  const std::string& error() const { return error_; }
  // The namespace of the element read: the content's type.
  const std::string& content_type() const { return content_type_; }

  // gloox::Jingle::Plugin.
  const std::string& filterString() const override;
  gloox::Tag* tag() const override;
  gloox::Jingle::Plugin* newInstance(const gloox::Tag* tag) const override;
  gloox::Jingle::Plugin* clone() const override;

 private:
  std::unique_ptr<gloox::Tag> element_;  // written form
  std::unique_ptr<MediaContentDescription> description_;
  std::string content_type_;
  std::string error_;
};

}  // namespace qvjingle
