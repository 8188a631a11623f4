// The contents of Jingle messages as gloox carries them: what is written reads back,
// and what a peer may send is bounded.
#include "jingle/JingleWireContents.h"

#include <gloox/tag.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "JingleTestUtil.h"
#include "jingle/ContentDescriptions.h"

namespace qvtest {
namespace {

using qvjingle::WireContents;
using qvjingle::WireReadResult;

using JinglePtr = qvjingle::JingleElementPtr;

std::string WireCandidate(int component, const std::string& ip = "127.0.0.1", const std::string& port = "20000",
                      const std::string& type = "host") {
  return "<candidate component='" + std::to_string(component) + "' foundation='1' generation='0' id='c' ip='" +
         ip + "' network='0' port='" + port + "' priority='2130706431' protocol='udp' type='" + type + "'/>";
}

// The defaults are the shortest credentials ICE allows, 4 characters for the ufrag and 22 for the
// pwd, so a ufrag one character shorter is already refused.
std::string WireTransport(const std::string& candidates, const std::string& ufrag = "abcd",
                      const std::string& pwd = std::string(22, 'p')) {
  return "<transport xmlns='urn:xmpp:jingle:transports:ice-udp:1' ufrag='" + ufrag + "' pwd='" + pwd + "'>" +
         candidates + "</transport>";
}

// Both parts are pasted in as they are: an empty string leaves the element out, and two
// descriptions joined together give a content with two of them.
std::string WireContent(const std::string& name, const std::string& description, const std::string& transport) {
  return "<content creator='initiator' name='" + name + "' senders='both'>" + description + transport +
         "</content>";
}

// The control namespace comes from the code under test and follows it, while the audio one is
// spelled out as it must appear on the wire.
const std::string kWireControl = std::string("<description xmlns='") + qvjingle::kNsControl + "' media='control'/>";
const std::string kWireAudio = "<description xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'/>";

std::string WireJingle(const std::string& contents) {
  return "<jingle xmlns='urn:xmpp:jingle:1' action='session-initiate' sid='s1'>" + contents + "</jingle>";
}

// Input that gloox cannot parse fails the test here and returns kMalformed, so that a null element
// is never dereferenced. A mistake in a test string therefore shows up as its own failure, with
// the XML printed, even where the case expects kMalformed anyway.
WireReadResult ReadWire(const std::string& xml, WireContents* out, std::string* why) {
  std::unique_ptr<gloox::Tag> element = ParseElement(xml);
  EXPECT_NE(element, nullptr) << xml;
  if (!element) return WireReadResult::kMalformed;
  return qvjingle::ReadWireContents(*qvjingle::ReadJingleElement(*element), out, why);
}

TEST(JingleWireContentsTest, AWrittenOfferReadsBackWithoutTheContentsThatHaveNoWireForm) {
  std::unique_ptr<qvjingle::SessionDescription> offer(qvjingle::CreateOffer("", true, "chan"));
  std::vector<qvjingle::TransportInfo> infos;
  // Transport details are given just for the four contents that have a wire form, in the order in
  // which they are expected back.
  for (const char* name : {"control", "rvideo", "audio", "video"}) {
    qvjingle::TransportInfo info{name, "ufrg", std::string(24, 'x'), {}};
    // The priority is above 2147483647, the largest 32-bit signed int, so a reader that went
    // through int would lose it. The second candidate has an IPv6 address, to cover both address
    // families.
    info.candidates.push_back({1, "7", 4000000000u, "127.0.0.1", 20001, "srflx", "udp"});
    info.candidates.push_back({1, "8", 1, "::1", 20002, "host", "udp"});
    infos.push_back(info);
  }
  std::vector<std::string> skipped;
  gloox::Jingle::PluginList contents = qvjingle::WriteWireContents(*offer, infos, &skipped);
  // Common and the channel name stay home, each named once.
  ASSERT_EQ(skipped.size(), 2u);
  EXPECT_EQ(skipped[0], std::string(qvjingle::kUnknownContentType) + "Common");
  EXPECT_EQ(skipped[1], std::string(qvjingle::kUnknownContentType) + "chan");

  gloox::Tag jingle("jingle");
  jingle.setXmlns("urn:xmpp:jingle:1");
  // The list holds plain pointers that the test must delete. Each tag() call makes a new tag,
  // which |jingle| then owns, so the plugin can go as soon as its tag is added.
  for (const gloox::Jingle::Plugin* content : contents) {
    jingle.addChild(content->tag());
    delete content;
  }
  WireContents read;
  std::string why;
  // The tag tree is read directly, without being turned into text and parsed again, so this covers
  // the mapping to and from tags but not the escaping of text.
  ASSERT_EQ(qvjingle::ReadWireContents(*qvjingle::ReadJingleElement(jingle), &read, &why), WireReadResult::kOk) << why;
  EXPECT_EQ(read.first_type, qvjingle::kNsControl);
  // Audio and video share one type, so only the name tells them apart in this table. Control comes
  // first, which is why first_type is its namespace.
  const std::vector<std::pair<std::string, std::string>> expected = {{"control", qvjingle::kNsControl},
                                                                     {"rvideo", qvjingle::kNsRVideo},
                                                                     {"audio", qvjingle::kNsJingleRtp},
                                                                     {"video", qvjingle::kNsJingleRtp}};
  // The sizes are asserted before the loop because it indexes both lists; a count of four also
  // shows that the two skipped contents did not come back.
  ASSERT_EQ(read.description->contents().size(), expected.size());
  ASSERT_EQ(read.infos.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(read.description->contents()[i].name, expected[i].first);
    EXPECT_EQ(read.description->contents()[i].type, expected[i].second);
    EXPECT_EQ(read.infos[i].content, expected[i].first);
    EXPECT_EQ(read.infos[i].ufrag, "ufrg");
    EXPECT_EQ(read.infos[i].pwd, std::string(24, 'x'));
    ASSERT_EQ(read.infos[i].candidates.size(), 2u);
    const qvjingle::CandidateInfo& c = read.infos[i].candidates[0];
    // A priority above gloox's int range survives the round trip.
    EXPECT_EQ(c.priority, 4000000000u);
    EXPECT_EQ(c.address, "127.0.0.1");
    EXPECT_EQ(c.port, 20001);
    EXPECT_EQ(c.type, "srflx");
    EXPECT_EQ(c.foundation, "7");
    EXPECT_EQ(read.infos[i].candidates[1].address, "::1");
  }
  EXPECT_NE(qvjingle::FindControlContent(read.description.get()), nullptr);
  EXPECT_NE(qvjingle::FindVideoContent(read.description.get()), nullptr);
}

// Most cases start from a valid content and spoil one thing, so that the reason found is the one
// meant. For example, "ab d" has the four characters a ufrag needs, and only its space is wrong.
TEST(JingleWireContentsTest, WhatAPeerMaySendIsBounded) {
  const std::string good = WireTransport(WireCandidate(1));
  std::string nine;
  // The names run from c0 to c8, all different, so that the check for repeated names cannot refuse
  // the message before the count does.
  for (int i = 0; i < 9; ++i) nine += WireContent("c" + std::to_string(i), kWireControl, good);
  std::string seventeen;
  // The same candidate 17 times is enough, since it is the number that is refused. The test shows
  // that 9 contents and 17 candidates are too many, not where the limits lie.
  for (int i = 0; i < 17; ++i) seventeen += WireCandidate(1);
  const struct {
    const char* name;
    std::string contents;
    // An audio or video description that is unknown or lacks its media attribute gives
    // kBadDescription; the other refused cases in the table give kMalformed. A new case has to
    // pick between the two.
    WireReadResult result;
    const char* why;  // part of the reason
  } cases[] = {
      {"unknown media", WireContent("x", "<description xmlns='urn:xmpp:jingle:apps:rtp:1' media='smell'/>", good),
       WireReadResult::kBadDescription, "Unknown media: smell"},
      {"no media attribute", WireContent("x", "<description xmlns='urn:xmpp:jingle:apps:rtp:1'/>", good),
       WireReadResult::kBadDescription, "missing required attribute 'media'"},
      {"nine contents", nine, WireReadResult::kMalformed, "too many contents"},
      {"seventeen candidates", WireContent("control", kWireControl, WireTransport(seventeen)), WireReadResult::kMalformed,
       "too many candidates"},
      {"short ufrag", WireContent("control", kWireControl, WireTransport(WireCandidate(1), "abc")), WireReadResult::kMalformed,
       "credentials"},
      {"overlong pwd", WireContent("control", kWireControl, WireTransport(WireCandidate(1), "abcd", std::string(257, 'p'))),
       WireReadResult::kMalformed, "credentials"},
      {"credential outside ice-char", WireContent("control", kWireControl, WireTransport(WireCandidate(1), "ab d")),
       WireReadResult::kMalformed, "credentials"},
      {"host name candidate", WireContent("control", kWireControl, WireTransport(WireCandidate(1, "localhost"))),
       WireReadResult::kMalformed, "malformed candidate"},
      {"port 0", WireContent("control", kWireControl, WireTransport(WireCandidate(1, "127.0.0.1", "0"))),
       WireReadResult::kMalformed, "malformed candidate"},
      {"port out of range", WireContent("control", kWireControl, WireTransport(WireCandidate(1, "127.0.0.1", "70000"))),
       WireReadResult::kMalformed, "malformed candidate"},
      {"unknown candidate type", WireContent("control", kWireControl, WireTransport(WireCandidate(1, "127.0.0.1", "1", "magic"))),
       WireReadResult::kMalformed, "malformed candidate"},
      {"component the content lacks", WireContent("control", kWireControl, WireTransport(WireCandidate(2))),
       WireReadResult::kMalformed, "unknown component"},
      {"no transport", WireContent("control", kWireControl, ""), WireReadResult::kMalformed, "no ICE-UDP transport"},
      {"no description", WireContent("control", "", good), WireReadResult::kMalformed, "no description"},
      {"two descriptions", WireContent("control", kWireControl + kWireAudio, good), WireReadResult::kMalformed,
       "two descriptions"},
      {"repeated name", WireContent("a", kWireControl, good) + WireContent("a", kWireAudio, good), WireReadResult::kMalformed,
       "repeated name"},
      {"no content", "", WireReadResult::kMalformed, "no content"},
      {"control and audio", WireContent("control", kWireControl, good) + WireContent("audio", kWireAudio, good),
       WireReadResult::kOk, ""},
  };
  for (const auto& c : cases) {
    WireContents out;
    std::string why;
    EXPECT_EQ(ReadWire(WireJingle(c.contents), &out, &why), c.result) << c.name << ": " << why;
    // The reason is matched as a part of |why|, so its wording may grow around it. The empty
    // string of the accepted case is found in any text, so that case checks the result alone.
    EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
  }
}

// An unknown condition, an empty reason and a missing reason all read as two empty strings, so a
// caller cannot tell them apart. A known condition without a text leaves only the text empty.
TEST(JingleWireContentsTest, TheTerminateReasonIsReadFromTheElement) {
  const struct {
    const char* xml;
    const char* condition;
    const char* text;
  } cases[] = {
      {"<reason><success/></reason>", "success", ""},
      {"<reason><decline/><text>Other client occuppied</text></reason>", "decline", "Other client occuppied"},
      {"<reason><no-such-reason/></reason>", "", ""},
      {"<reason/>", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    std::unique_ptr<gloox::Tag> element = ParseElement(
        std::string("<jingle xmlns='urn:xmpp:jingle:1' action='session-terminate' sid='s'>") + c.xml + "</jingle>");
    ASSERT_NE(element, nullptr);
    JinglePtr jingle(new qvjingle::ReceivedJingle(element.get()));
    std::string condition, text;
    qvjingle::ReadTerminateReason(*jingle, &condition, &text);
    EXPECT_EQ(condition, c.condition) << c.xml;
    EXPECT_EQ(text, c.text) << c.xml;
  }
  // A long text is cut.
  std::unique_ptr<gloox::Tag> element =
      ParseElement("<jingle xmlns='urn:xmpp:jingle:1' action='session-terminate' sid='s'><reason><gone/><text>" +
                   std::string(1000, 't') + "</text></reason></jingle>");
  JinglePtr jingle(new qvjingle::ReceivedJingle(element.get()));
  std::string condition, text;
  qvjingle::ReadTerminateReason(*jingle, &condition, &text);
  // The 1000 characters sent must come out at exactly the limit: the text is shortened, not
  // dropped. If the limit were ever raised above 1000, this input would have to grow with it.
  EXPECT_EQ(text.size(), qvjingle::kMaxReasonTextLength);
}

}  // namespace
}  // namespace qvtest
