/*
 * Translates between content descriptions and their XML description elements, and builds and
 * searches the session descriptions that hold them. WriteContent and ParseContent handle one
 * content at a time and branch on the protocol: the legacy one tells kinds apart by namespace,
 * Jingle by the media attribute. CreateOffer and CreateSessionDescription assemble whole sets, the
 * latter from a single element, and CreateAnswer mirrors an offer through FindContent. The
 * functions share no mutable state, and the session descriptions they create are raw pointers that
 * the caller must take over.
 */
#include "jingle/ContentDescriptions.h"

#include <gloox/tag.h>

#include <cstdlib>
#include <string>

#include "jingle/GlooxTags.h"

namespace qvjingle {

namespace {

// Gives null both for a null description and for one that is not a media description, so callers
// need a single check.
const MediaContentDescription* AsMedia(const ContentDescription* description) {
  return dynamic_cast<const MediaContentDescription*>(description);
}

// The value of the attribute |name| without a namespace prefix, or null.
const std::string* FindPlainAttribute(const gloox::Tag& element, const std::string& name) {
  for (const gloox::Tag::Attribute* attribute : element.attributes()) {
    if (attribute->name() == name && attribute->prefix().empty()) return &attribute->value();
  }
  return nullptr;
}

std::unique_ptr<gloox::Tag> NewDescriptionElement(const char* ns, const char* media) {
  auto element = std::make_unique<gloox::Tag>("description");
  element->setXmlns(ns);
  if (media) element->addAttribute("media", media);
  return element;
}

// The legacy src-id child: its text is the id in decimal, none for 0.
void AddSourceId(gloox::Tag* element, const MediaContentDescription& description, const char* ns) {
  if (!description.source_id_set()) return;
  // Constructing the tag with a parent attaches it to |element|, which then owns and deletes it.
  auto* child = new gloox::Tag(element, "src-id");
  child->setXmlns(ns);
  if (description.source_id() != 0) child->setCData(std::to_string(description.source_id()));
}

// As the C library converts it: leading blanks and a sign are taken, no digits give
// 0, and the result is kept in 32 bits.
void ReadSourceId(const gloox::Tag& element, const char* ns, MediaContentDescription* description) {
  // Without the child the description is left as it was, while an empty child sets the id to 0,
  // matching what AddSourceId writes for 0. Text such as "12ab" gives 12.
  const gloox::Tag* child = FindChildIn(element, "src-id", ns);
  if (!child) return;
  const std::string text = child->cdata();
  description->set_source_id(static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10)));
}

bool IsKnownContentType(const std::string& type) {
  return type == kNsJingleRtp || type == kNsRVideo || type == kNsPVideo || type == kNsControl ||
         type == kContentTypeCommon || type == kContentTypeChannelName;
}

}  // namespace

// Finds the row of the description's kind and writes its Jingle or legacy form. A null
// description, or a kind with no row such as kContentCommon, gives false with the error text set,
// and |element| is untouched.
bool WriteContent(int protocol, const ContentDescription* description,
                  std::unique_ptr<gloox::Tag>* element, WriteError* error) {
  // Each kind's element in Jingle, and in the legacy protocol where it differs
  // there (no media attribute; a src-id child in its own namespace).
  static const struct {
    int kind;
    const char* ns;
    const char* media;
    // Null where the kind has no separate legacy form; the Jingle form is then written under the
    // legacy protocol as well.
    const char* legacy_ns;
    const char* source_id_ns;
  } kForms[] = {
      {kContentAudio, kNsJingleRtp, "audio", kNsPhone, kNsAudio},
      {kContentVideo, kNsJingleRtp, "video", kNsVideo, kNsVideo},
      {kContentControl, kNsControl, "control", nullptr, nullptr},
      {kContentRVideo, kNsRVideo, "rvideo", nullptr, nullptr},
      {kContentPVideo, kNsPVideo, "pvideo", nullptr, nullptr},
  };
  const MediaContentDescription* media = AsMedia(description);
  for (const auto& form : kForms) {
    if (!media || media->GetType() != form.kind) continue;
    // For example, kContentAudio under PROTOCOL_GINGLE becomes a description in kNsPhone with no
    // media attribute and, if an id is set, a src-id child in kNsAudio. Under Jingle it is a
    // description in kNsJingleRtp with media "audio".
    if (protocol == PROTOCOL_GINGLE && form.legacy_ns) {
      *element = NewDescriptionElement(form.legacy_ns, nullptr);
      AddSourceId(element->get(), *media, form.source_id_ns);
    } else {
      *element = NewDescriptionElement(form.ns, form.media);
    }
    return true;
  }
  if (error) error->text = kUnknownContentType;
  return false;
}

// On failure |description| keeps its previous value and the reason goes to |error|, which may be
// null.
bool ParseContent(int protocol, const gloox::Tag& element,
                  std::unique_ptr<MediaContentDescription>* description, ParseError* error) {
  if (protocol == PROTOCOL_GINGLE) {
    const std::string ns = element.xmlns();
    std::unique_ptr<MediaContentDescription> out;
    if (ns == kNsPhone) {
      out.reset(new AudioContentDescription);
      ReadSourceId(element, kNsAudio, out.get());
    } else if (ns == kNsVideo) {
      out.reset(new VideoContentDescription);
      ReadSourceId(element, kNsVideo, out.get());
    } else {
      if (error) error->text = kUnknownContentType + ns;
      return false;
    }
    *description = std::move(out);
    return true;
  }
  // The Jingle path decides by the media attribute alone and does not compare the element's
  // namespace. A prefixed attribute does not count as present.
  const std::string* media = FindPlainAttribute(element, "media");
  if (!media) {
    // libjingle's missing-attribute text.
    if (error) error->text = "element '" + element.name() + "' missing required attribute 'media'";
    return false;
  }
  static const struct {
    const char* media;
    int kind;
  } kMedia[] = {{"audio", kContentAudio},
                {"video", kContentVideo},
                {"control", kContentControl},
                {"rvideo", kContentRVideo},
                {"pvideo", kContentPVideo}};
  for (const auto& entry : kMedia) {
    if (*media == entry.media) {
      description->reset(NewContentDescription(entry.kind));
      return true;
    }
  }
  if (error) error->text = kUnknownMedia + *media;
  return false;
}

bool IsWritable(int /*protocol*/, const ContentDescription* /*description*/) { return true; }

// Gives five contents, or six with |video|, in the fixed order below. The last one carries the
// channel name as its content name, with a type of its own to mark it.
SessionDescription* CreateOffer(const std::string& /*session_type*/, bool video,
                                const std::string& channel_name) {
  auto* offer = new SessionDescription;
  offer->AddContent(kContentNameControl, kNsControl, new ControlContentDescription);
  offer->AddContent(kContentNameRVideo, kNsRVideo, new RVideoContentDescription);
  offer->AddContent(kContentNameAudio, kNsJingleRtp, new AudioContentDescription);
  if (video) offer->AddContent(kContentNameVideo, kNsJingleRtp, new VideoContentDescription);
  offer->AddContent(kContentNameCommon, kContentTypeCommon, new CommonContentDescription);
  offer->AddContent(channel_name, kContentTypeChannelName, new ChannelNameContentDescription);
  return offer;
}

// Takes at most one content per kind, the first in the offer, and keeps its name and type so both
// sides refer to it alike. The description is a new one, so a source id in the offer is not
// carried over. The answer is ordered by kind number, not by the offer's order. A null offer gives
// an empty answer, not null.
SessionDescription* CreateAnswer(const SessionDescription* offer) {
  auto* answer = new SessionDescription;
  if (!offer) return answer;
  // The loop relies on the kinds from kContentAudio to kContentCommon being consecutive numbers; a
  // kind numbered outside that range would not be answered.
  for (int kind = kContentAudio; kind <= kContentCommon; ++kind) {
    if (const ContentInfo* content = FindContent(offer, kind)) {
      answer->AddContent(content->name, content->type, NewContentDescription(kind));
    }
  }
  return answer;
}

// Returns the first match, which belongs to |description| and must not outlive it. Both the type
// string and the description's own kind have to fit, so a content with an unknown type is passed
// over even if its kind matches.
const ContentInfo* FindContent(const SessionDescription* description, int kind) {
  if (!description) return nullptr;
  for (const ContentInfo& content : description->contents()) {
    if (!IsKnownContentType(content.type)) continue;
    const MediaContentDescription* media = AsMedia(content.description.get());
    if (media && media->GetType() == kind) return &content;
  }
  return nullptr;
}

const ContentInfo* FindAudioContent(const SessionDescription* d) { return FindContent(d, kContentAudio); }
const ContentInfo* FindVideoContent(const SessionDescription* d) { return FindContent(d, kContentVideo); }
const ContentInfo* FindControlContent(const SessionDescription* d) { return FindContent(d, kContentControl); }
const ContentInfo* FindRVideoContent(const SessionDescription* d) { return FindContent(d, kContentRVideo); }
const ContentInfo* FindPVideoContent(const SessionDescription* d) { return FindContent(d, kContentPVideo); }
const ContentInfo* FindCommonContent(const SessionDescription* d) { return FindContent(d, kContentCommon); }

// Does not return null: an element with another name or an unknown namespace gives a description
// without contents.
SessionDescription* CreateSessionDescription(const gloox::Tag& element) {
  auto* description = new SessionDescription;
  if (element.name() != "description") return description;
  const std::string ns = element.xmlns();
  if (ns == kNsControl) {
    description->AddContent(kContentNameControl, kNsControl, new ControlContentDescription);
  } else if (ns == kNsRVideo) {
    description->AddContent(kContentNameRVideo, kNsRVideo, new RVideoContentDescription);
  } else if (ns == kNsPVideo) {
    description->AddContent(kContentNamePVideo, kNsPVideo, new PVideoContentDescription);
  } else if (ns == kNsJingleRtp) {
    for (const gloox::Tag::Attribute* attribute : element.attributes()) {
      // The presence of the attribute is what counts, not its value. Contents follow the attribute
      // order, so rtp before video_rtp gives audio and then video, and neither gives none.
      if (attribute->name() == "rtp") {
        description->AddContent(kContentNameAudio, kNsJingleRtp, new AudioContentDescription);
      } else if (attribute->name() == "video_rtp") {
        description->AddContent(kContentNameVideo, kNsJingleRtp, new VideoContentDescription);
      }
    }
  } else if (ns == kContentTypeCommon) {
    description->AddContent(kContentNameCommon, kContentTypeCommon, new CommonContentDescription);
    const gloox::TagList& children = element.children();
    // The channel name travels as the tag name of the first child; further children are ignored,
    // and without children the content gets an empty name.
    const std::string name = children.empty() ? std::string() : children.front()->name();
    description->AddContent(name, kContentTypeChannelName, new ChannelNameContentDescription);
  }
  return description;
}

}  // namespace qvjingle
