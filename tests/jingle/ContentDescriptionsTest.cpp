/*
 * Checks how session contents are created, copied, looked up, written to XML and read back.
 * NamesAndTypes and Kinds flatten a description into plain lists, so one comparison covers its
 * names, types and kinds along with their order. For XML, Description builds the text, which is
 * either compared with what WriteContent produced or parsed into a tag for ParseContent. Both
 * protocols go through these same calls, and the cases pin down where they differ: Jingle picks
 * the kind by the media attribute, Gingle by the namespace. The tests share no state.
 */
#include "jingle/ContentDescriptions.h"

#include <gloox/parser.h>
#include <gloox/tag.h>
#include <gloox/taghandler.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "JingleTestUtil.h"
#include "support/jingle/TestContentDescription.h"

namespace qvjingle {
namespace {

using qvtest::ParseElement;

using Contents = std::vector<std::pair<std::string, std::string>>;

// Keeps the order and any repeats of contents(), so comparing the result also checks the sequence.
Contents NamesAndTypes(const SessionDescription& description) {
  Contents out;
  for (const ContentInfo& content : description.contents()) out.emplace_back(content.name, content.type);
  return out;
}

std::vector<int> Kinds(const SessionDescription& description) {
  std::vector<int> out;
  for (const ContentInfo& content : description.contents()) {
    // The cast is unchecked, so each content passed here must hold a MediaContentDescription; any
    // other type would be undefined behaviour.
    out.push_back(static_cast<const MediaContentDescription*>(content.description.get())->GetType());
  }
  return out;
}

// Returns a std::string so that EXPECT_EQ compares text and not pointers, even if the constant is
// a char pointer.
std::string Legacy(const char* path) { return std::string(kNsLegacyBase) + "/session/" + path; }

TEST(ContentDescriptionsTest, LegacyNamespacesShareOneBase) {
  EXPECT_EQ(kNsPhone, Legacy("phone"));
  EXPECT_EQ(kNsVideo, Legacy("video"));
  EXPECT_EQ(kNsAudio, Legacy("audio"));
  EXPECT_EQ(kNsControl, Legacy("dc"));
  EXPECT_EQ(kNsRVideo, Legacy("rv"));
  EXPECT_EQ(kNsPVideo, Legacy("pv"));
}

TEST(ContentDescriptionsTest, KindsCopyAndTransport) {
  struct Case {
    int kind;
    bool on_wire;
    bool reliable;
    std::vector<std::string> components;
  };
  // Control and rvideo are the reliable kinds and name no components. The last two kinds are off
  // the wire, so they expect neither reliability nor components.
  const std::vector<Case> cases = {
      {kContentAudio, true, false, {"rtp"}},
      {kContentVideo, true, false, {"video_rtp", "video_rtcp"}},
      {kContentControl, true, true, {}},
      {kContentRVideo, true, true, {}},
      {kContentPVideo, true, false, {"video_rtp", "video_rtcp"}},
      {kContentCommon, false, false, {}},
      {kContentChannelName, false, false, {}},
  };
  for (const Case& c : cases) {
    std::unique_ptr<MediaContentDescription> description(NewContentDescription(c.kind));
    ASSERT_NE(description, nullptr) << c.kind;
    EXPECT_EQ(description->GetType(), c.kind);
    EXPECT_FALSE(description->source_id_set());
    // Set before copying, because 77 on the copy then proves that Copy carries both the id and its
    // set flag. The transport is read from the copy too, which shows that it survives copying.
    description->set_source_id(77);
    std::unique_ptr<MediaContentDescription> copy(description->Copy());
    EXPECT_EQ(copy->GetType(), c.kind);
    EXPECT_EQ(copy->source_id(), 77u);
    EXPECT_TRUE(copy->source_id_set());
    const ContentTransport transport = copy->GetTransport();
    EXPECT_EQ(transport.onWire, c.on_wire) << c.kind;
    EXPECT_EQ(transport.reliable, c.reliable) << c.kind;
    EXPECT_EQ(transport.components, c.components) << c.kind;
  }
  // The kinds run from 0 to 6, so 7 and -1 lie just outside the range at either end and must give
  // null.
  EXPECT_EQ(NewContentDescription(7), nullptr);
  EXPECT_EQ(NewContentDescription(-1), nullptr);
}

TEST(ContentDescriptionsTest, OfferListsItsContentsInOrder) {
  // The first argument shows up in none of the contents. The flag adds the video content, and the
  // last argument becomes the name of the closing channel name content.
  std::unique_ptr<SessionDescription> without(CreateOffer("ignored", false, "Chan"));
  EXPECT_EQ(NamesAndTypes(*without), (Contents{{"control", kNsControl},
                                               {"rvideo", kNsRVideo},
                                               {"audio", kNsJingleRtp},
                                               {"Common", "Common session"},
                                               {"Chan", "Channel Name"}}));
  EXPECT_EQ(Kinds(*without), (std::vector<int>{2, 3, 0, 5, 6}));

  // An empty channel name does not drop that content: it is still listed last, with an empty name.
  std::unique_ptr<SessionDescription> with(CreateOffer("ignored", true, ""));
  EXPECT_EQ(NamesAndTypes(*with), (Contents{{"control", kNsControl},
                                            {"rvideo", kNsRVideo},
                                            {"audio", kNsJingleRtp},
                                            {"video", kNsJingleRtp},
                                            {"Common", "Common session"},
                                            {"", "Channel Name"}}));
  EXPECT_EQ(Kinds(*with), (std::vector<int>{2, 3, 0, 1, 5, 6}));
  for (const ContentInfo& content : with->contents()) {
    EXPECT_FALSE(static_cast<const MediaContentDescription*>(content.description.get())->source_id_set());
  }
}

TEST(ContentDescriptionsTest, AnswerTakesTheOffersNamesInKindOrder) {
  std::unique_ptr<SessionDescription> offer(CreateOffer("", true, "Chan"));
  // The offer starts with control (2) and rvideo (3), yet the answer runs 0, 1, 2, 3, 5. The
  // channel name content, kind 6, is not answered.
  std::unique_ptr<SessionDescription> answer(CreateAnswer(offer.get()));
  EXPECT_EQ(NamesAndTypes(*answer), (Contents{{"audio", kNsJingleRtp},
                                              {"video", kNsJingleRtp},
                                              {"control", kNsControl},
                                              {"rvideo", kNsRVideo},
                                              {"Common", "Common session"}}));
  EXPECT_EQ(Kinds(*answer), (std::vector<int>{0, 1, 2, 3, 5}));

  // Names come from the offer, whatever they are; a kind missing is left out.
  SessionDescription odd;
  // Added as kind 4 before kind 2, so the answer has to swap them; an answer that followed the
  // offer's order would fail here.
  odd.AddContent("my-pv", kNsPVideo, new PVideoContentDescription);
  odd.AddContent("my-dc", kNsControl, new ControlContentDescription);
  std::unique_ptr<SessionDescription> odd_answer(CreateAnswer(&odd));
  EXPECT_EQ(NamesAndTypes(*odd_answer), (Contents{{"my-dc", kNsControl}, {"my-pv", kNsPVideo}}));
  // A null offer gives an empty description, not a null pointer.
  EXPECT_TRUE(std::unique_ptr<SessionDescription>(CreateAnswer(nullptr))->contents().empty());
}

TEST(ContentDescriptionsTest, FindContentSkipsUnknownTypesAndOtherDescriptions) {
  SessionDescription description;
  // Comes first and really holds an audio description, but under an unknown type. A search that
  // looked at the description alone would return it.
  description.AddContent("stray-audio", "urn:example:unknown", new AudioContentDescription);
  // The reverse case: the type is right but the description is not an audio one. A search by type
  // alone would stop here, before the real audio content.
  description.AddContent("test", kNsJingleRtp,
                         new qvtest::TestContentDescription(ContentTransport::Plain({"rtp"})));
  description.AddContent("audio", kNsJingleRtp, new AudioContentDescription);
  description.AddContent("pv", kNsPVideo, new PVideoContentDescription);
  description.AddContent("name", kContentTypeChannelName, new ChannelNameContentDescription);

  ASSERT_NE(FindAudioContent(&description), nullptr);
  EXPECT_EQ(FindAudioContent(&description)->name, "audio");
  EXPECT_EQ(FindPVideoContent(&description)->name, "pv");
  EXPECT_EQ(FindContent(&description, kContentChannelName)->name, "name");
  EXPECT_EQ(FindVideoContent(&description), nullptr);
  EXPECT_EQ(FindControlContent(&description), nullptr);
  EXPECT_EQ(FindRVideoContent(&description), nullptr);
  EXPECT_EQ(FindCommonContent(&description), nullptr);
  EXPECT_EQ(FindContent(nullptr, kContentAudio), nullptr);
}

// What WriteContent makes, as XML text, per protocol.
struct WriteCase {
  int kind;
  int protocol;
  // Kept apart from id because an id of 0 that was set differs from no id: the first writes an
  // empty src-id element, the second writes none.
  bool set_id;
  uint32_t id;
  std::string xml;
};

// The result is compared as text with what gloox prints, so the single quotes, the attribute order
// and the self-closing form for an empty inner all matter. The inner text goes in unescaped, so it
// must already be valid XML.
std::string Description(const std::string& ns, const std::string& inner = "", const std::string& media = "") {
  const std::string media_attr = media.empty() ? "" : " media='" + media + "'";
  if (inner.empty()) return "<description xmlns='" + ns + "'" + media_attr + "/>";
  return "<description xmlns='" + ns + "'" + media_attr + ">" + inner + "</description>";
}

TEST(ContentDescriptionsTest, WritesEachKindInBothProtocols) {
  const std::string rtp = kNsJingleRtp;
  // In Gingle the audio src-id has a namespace of its own, while video reuses that of its
  // description. The id 4000000000 is above 2147483647, the largest signed 32-bit value, so it
  // comes out right only if printed as unsigned. The Jingle and hybrid forms drop the id even when
  // it is set.
  const std::vector<WriteCase> cases = {
      {kContentAudio, PROTOCOL_GINGLE, false, 0, Description(kNsPhone)},
      {kContentAudio, PROTOCOL_GINGLE, true, 0, Description(kNsPhone, "<src-id xmlns='" + std::string(kNsAudio) + "'/>")},
      {kContentAudio, PROTOCOL_GINGLE, true, 4000000000u,
       Description(kNsPhone, "<src-id xmlns='" + std::string(kNsAudio) + "'>4000000000</src-id>")},
      {kContentAudio, PROTOCOL_JINGLE, true, 0, Description(rtp, "", "audio")},
      {kContentAudio, PROTOCOL_HYBRID, true, 9, Description(rtp, "", "audio")},
      {kContentVideo, PROTOCOL_GINGLE, true, 12, Description(kNsVideo, "<src-id xmlns='" + std::string(kNsVideo) + "'>12</src-id>")},
      {kContentVideo, PROTOCOL_JINGLE, true, 12, Description(rtp, "", "video")},
      {kContentControl, PROTOCOL_GINGLE, false, 0, Description(kNsControl, "", "control")},
      {kContentControl, PROTOCOL_JINGLE, false, 0, Description(kNsControl, "", "control")},
      {kContentRVideo, PROTOCOL_GINGLE, false, 0, Description(kNsRVideo, "", "rvideo")},
      {kContentRVideo, PROTOCOL_JINGLE, false, 0, Description(kNsRVideo, "", "rvideo")},
      {kContentPVideo, PROTOCOL_GINGLE, false, 0, Description(kNsPVideo, "", "pvideo")},
      {kContentPVideo, PROTOCOL_JINGLE, false, 0, Description(kNsPVideo, "", "pvideo")},
  };
  for (const WriteCase& c : cases) {
    std::unique_ptr<MediaContentDescription> description(NewContentDescription(c.kind));
    if (c.set_id) description->set_source_id(c.id);
    std::unique_ptr<gloox::Tag> element;
    WriteError error;
    ASSERT_TRUE(WriteContent(c.protocol, description.get(), &element, &error)) << c.kind;
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->xml(), c.xml) << "kind " << c.kind << " protocol " << c.protocol;
    EXPECT_TRUE(IsWritable(c.protocol, description.get()));
  }
}

TEST(ContentDescriptionsTest, ContentsWithoutWireFormAreRefused) {
  std::vector<std::unique_ptr<ContentDescription>> refused;
  refused.emplace_back(new CommonContentDescription);
  refused.emplace_back(new ChannelNameContentDescription);
  refused.emplace_back(new qvtest::TestContentDescription(ContentTransport::None()));
  for (const auto& description : refused) {
    for (int protocol : {PROTOCOL_JINGLE, PROTOCOL_GINGLE}) {
      std::unique_ptr<gloox::Tag> element;
      WriteError error;
      EXPECT_FALSE(WriteContent(protocol, description.get(), &element, &error));
      // The message ends after the colon and space because these contents have no type name to
      // append.
      EXPECT_EQ(error.text, "Unknown content type: ");
      EXPECT_EQ(element, nullptr);
      // IsWritable answers true even for contents that WriteContent refuses, so a caller must
      // still check the result of WriteContent.
      EXPECT_TRUE(IsWritable(protocol, description.get()));
    }
  }
}

TEST(ContentDescriptionsTest, WriteThenParseGivesTheSameKind) {
  // Relies on the kinds from audio to pvideo being consecutive, 0 to 4; these are the kinds that
  // have a wire form.
  for (int kind = kContentAudio; kind <= kContentPVideo; ++kind) {
    for (int protocol : {PROTOCOL_JINGLE, PROTOCOL_GINGLE}) {
      std::unique_ptr<MediaContentDescription> written(NewContentDescription(kind));
      written->set_source_id(31337);
      std::unique_ptr<gloox::Tag> element;
      WriteError write_error;
      ASSERT_TRUE(WriteContent(protocol, written.get(), &element, &write_error));
      // Through the parser, as a peer receives it.
      std::unique_ptr<gloox::Tag> received = ParseElement(element->xml());
      ASSERT_NE(received, nullptr);
      std::unique_ptr<MediaContentDescription> read;
      ParseError parse_error;
      const bool legacy = protocol == PROTOCOL_GINGLE;
      // Control, rvideo and pvideo can be written in Gingle but not read back by ParseContent, so
      // the round trip ends here with an error that names the namespace.
      if (legacy && kind > kContentVideo) {
        // The legacy reader knows the phone and video namespaces only.
        EXPECT_FALSE(ParseContent(protocol, *received, &read, &parse_error));
        EXPECT_EQ(parse_error.text, "Unknown content type: " + received->xmlns());
        continue;
      }
      ASSERT_TRUE(ParseContent(protocol, *received, &read, &parse_error)) << parse_error.text;
      ASSERT_NE(read, nullptr);
      EXPECT_EQ(read->GetType(), kind);
      // Only the legacy audio and video forms carry the source id.
      EXPECT_EQ(read->source_id_set(), legacy) << kind;
      EXPECT_EQ(read->source_id(), legacy ? 31337u : 0u) << kind;
    }
  }
}

TEST(ContentDescriptionsTest, ParsesJingleByMediaAlone) {
  struct Case {
    std::string xml;
    bool ok;
    int kind;
    std::string error;
  };
  const std::string rtp = kNsJingleRtp;
  // The namespace plays no part: an unknown one with media audio is accepted, and control is read
  // under the RTP one. The match is case-sensitive, so Audio is refused. A media attribute with a
  // prefix counts as missing, just like none at all.
  const std::vector<Case> cases = {
      {Description(rtp, "", "control"), true, kContentControl, ""},
      {Description("urn:example:any", "", "audio"), true, kContentAudio, ""},
      {Description(rtp, "", "video"), true, kContentVideo, ""},
      {Description(rtp, "", "rvideo"), true, kContentRVideo, ""},
      {Description(rtp, "", "pvideo"), true, kContentPVideo, ""},
      {Description(rtp, "", "Audio"), false, 0, "Unknown media: Audio"},
      {Description(rtp, "", "data"), false, 0, "Unknown media: data"},
      {Description(rtp), false, 0, "element 'description' missing required attribute 'media'"},
      {"<description xmlns='" + rtp + "' xmlns:x='urn:x' x:media='audio'/>", false, 0,
       "element 'description' missing required attribute 'media'"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<gloox::Tag> element = ParseElement(c.xml);
    ASSERT_NE(element, nullptr) << c.xml;
    std::unique_ptr<MediaContentDescription> read;
    ParseError error;
    EXPECT_EQ(ParseContent(PROTOCOL_JINGLE, *element, &read, &error), c.ok) << c.xml;
    if (c.ok) {
      ASSERT_NE(read, nullptr);
      EXPECT_EQ(read->GetType(), c.kind) << c.xml;
      EXPECT_FALSE(read->source_id_set());
    } else {
      EXPECT_EQ(read, nullptr);
      EXPECT_EQ(error.text, c.error) << c.xml;
    }
  }
}

TEST(ContentDescriptionsTest, LegacySourceIdsReadAsStrtoulDoes) {
  struct Case {
    std::string text;
    uint32_t id;
  };
  // Leading spaces are skipped and reading stops at the first non-digit, so 7xyz gives 7.
  // 4294967297 is 2 to the 32nd plus 1, and its low 32 bits leave 1; -1 wraps round to all ones.
  const std::vector<Case> cases = {
      {"123", 123},          {"", 0},          {"abc", 0},   {"  42", 42},
      {"7xyz", 7},           {"4294967297", 1}, {"-1", 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    const std::string xml =
        Description(kNsPhone, "<src-id xmlns='" + std::string(kNsAudio) + "'>" + c.text + "</src-id>");
    std::unique_ptr<gloox::Tag> element = ParseElement(xml);
    ASSERT_NE(element, nullptr);
    std::unique_ptr<MediaContentDescription> read;
    ParseError error;
    ASSERT_TRUE(ParseContent(PROTOCOL_GINGLE, *element, &read, &error));
    EXPECT_EQ(read->GetType(), kContentAudio);
    // Text without a number still counts as a set id of 0; it is the presence of the src-id
    // element that sets the flag.
    EXPECT_TRUE(read->source_id_set()) << c.text;
    EXPECT_EQ(read->source_id(), c.id) << "'" << c.text << "'";
  }
  // A src-id in the wrong namespace is not the source id.
  std::unique_ptr<gloox::Tag> element =
      ParseElement(Description(kNsVideo, "<src-id xmlns='" + std::string(kNsAudio) + "'>5</src-id>"));
  std::unique_ptr<MediaContentDescription> read;
  ParseError error;
  ASSERT_TRUE(ParseContent(PROTOCOL_GINGLE, *element, &read, &error));
  EXPECT_EQ(read->GetType(), kContentVideo);
  EXPECT_FALSE(read->source_id_set());

  // The mirror of the Jingle rule: media audio does not help when the namespace is unknown. Only
  // the return value and the error are checked, since read still held the video description when
  // the call began.
  element = ParseElement(Description("urn:example:other", "", "audio"));
  EXPECT_FALSE(ParseContent(PROTOCOL_GINGLE, *element, &read, &error));
  EXPECT_EQ(error.text, "Unknown content type: urn:example:other");
}

TEST(ContentDescriptionsTest, SessionDescriptionFromOneElement) {
  struct Case {
    std::string xml;
    Contents contents;
    std::vector<int> kinds;
  };
  const std::string rtp = kNsJingleRtp;
  // Under the RTP namespace the attributes video_rtp and rtp each add a content, other adds
  // nothing, and media alone gives an empty session. Under the common one, the tag name of the
  // first child becomes the channel name and later children are ignored; with no child the name is
  // empty. The element itself must be called description, whatever its namespace.
  const std::vector<Case> cases = {
      {Description(kNsControl), {{"control", kNsControl}}, {2}},
      {Description(kNsRVideo), {{"rvideo", kNsRVideo}}, {3}},
      {Description(kNsPVideo), {{"pvideo", kNsPVideo}}, {4}},
      {"<description xmlns='" + rtp + "' video_rtp='1' other='2' rtp='3'/>",
       {{"video", rtp}, {"audio", rtp}},
       {1, 0}},
      {Description(rtp, "", "audio"), {}, {}},
      {"<description xmlns='Common session'><MyChannel/><Second/></description>",
       {{"Common", "Common session"}, {"MyChannel", "Channel Name"}},
       {5, 6}},
      {"<description xmlns='Common session'/>", {{"Common", "Common session"}, {"", "Channel Name"}}, {5, 6}},
      {Description("urn:example:other"), {}, {}},
      {"<other xmlns='" + std::string(kNsControl) + "'/>", {}, {}},
  };
  for (const Case& c : cases) {
    std::unique_ptr<gloox::Tag> element = ParseElement(c.xml);
    ASSERT_NE(element, nullptr) << c.xml;
    // An element that is not recognised gives an empty description and not null, so the result is
    // dereferenced without a check.
    std::unique_ptr<SessionDescription> description(CreateSessionDescription(*element));
    EXPECT_EQ(NamesAndTypes(*description), c.contents) << c.xml;
    EXPECT_EQ(Kinds(*description), c.kinds) << c.xml;
  }
}

}  // namespace
}  // namespace qvjingle
