// The presence stanzas of this system: what the sender writes for a status, and
// what the receiver reads from stanzas as gloox's parser gives them.
#include <gloox/client.h>
#include <gloox/tag.h>
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>

#include "JingleTestUtil.h"
#include "jingle/PresenceOutTask.h"
#include "jingle/PresencePushTask.h"
#include "jingle/Status.h"

namespace qvjingle {
namespace {

using qvtest::ParseElement;

// 2024-01-02 03:04:05 UTC.
constexpr std::time_t kStamp = 1704164645;

// BuildPresence hands over a raw Tag that the caller must free, hence the unique_ptr. The fixed
// kStamp keeps the delay stamp the same on every run, so whole stanzas can be compared as text.
std::string Xml(const Status& status) {
  std::unique_ptr<gloox::Tag> tag(PresenceOutTask::BuildPresence(status, kStamp));
  return tag->xml();
}

// Reads a presence whose children are |children| (and attributes |attributes|)
// from alice's player.
bool Read(const std::string& children, Status* status, const std::string& attributes = "") {
  // The attributes are appended directly after the closing quote of from, so the argument must
  // begin with a space, as in " type='unavailable'". Without it the two attributes would run
  // together.
  const std::string xml = "<presence from='alice@example.test/brastovel'" + attributes + ">" +
                          children + "</presence>";
  std::unique_ptr<gloox::Tag> tag = ParseElement(xml);
  EXPECT_NE(tag, nullptr) << xml;
  // A stanza that does not parse also gives false, but the EXPECT_NE above has then already failed
  // the test. A caller expecting false therefore cannot pass because of a typo in its XML.
  return tag != nullptr && PresencePushTask::ReadStanza(*tag, status);
}

// The baseline that the writer tests alter field by field. The qvuc and camera flags, nick, status
// text and caps node are left at their defaults, which is why they show up empty or not at all in
// the expected stanza.
Status OwnPresence() {
  Status status;
  status.jid = gloox::JID("alice@example.test/brastovel");
  status.available = true;
  status.show = kShowOnline;
  status.priority = 0;
  status.knowCapabilities = true;
  status.voice = true;
  status.video = true;
  status.version = "desk";
  status.feature = 3;
  return status;
}

TEST(BuildPresenceTest, ThePlayersOwnPresenceIsWrittenExactly) {
  // Comparing the whole string pins the order of the elements and attributes too. It also fixes
  // what an empty field does: status and node are written empty, while nick and the show of an
  // online player are left out.
  EXPECT_EQ(Xml(OwnPresence()),
            "<presence xmlns='jabber:client'><status/><priority>0</priority>"
            "<c xmlns='http://jabber.org/protocol/caps' node='' ver='desk' feature='3' "
            "ext='voice-v1 video-v1'/>"
            "<x xmlns='jabber:x:delay' stamp='20240102T03:04:05'/></presence>");
}

TEST(BuildPresenceTest, AnUnavailableStatusWritesOnlyItsType) {
  Status status = OwnPresence();
  // Everything else stays filled in, so the short result proves that the capabilities, priority
  // and even the delay stamp are skipped for an unavailable player.
  status.available = false;
  EXPECT_EQ(Xml(status), "<presence xmlns='jabber:client' type='unavailable'/>");
}

struct ShowCase {
  int32_t show;
  const char* element;  // empty: no show element
};

class BuildShowTest : public testing::TestWithParam<ShowCase> {};

TEST_P(BuildShowTest, WritesTheShowOfEveryValue) {
  Status status = OwnPresence();
  status.show = GetParam().show;
  const std::string xml = Xml(status);
  const std::string element = GetParam().element;
  if (element.empty()) {
    EXPECT_EQ(xml.find("<show"), std::string::npos) << xml;
  } else {
    // The match spans from the opening tag to the status, so show must be the first child, with
    // status right behind it. Finding the element elsewhere in the stanza would not do.
    EXPECT_NE(xml.find("<presence xmlns='jabber:client'>" + element + "<status/>"),
              std::string::npos)
        << xml;
  }
}

// kShowNone and the unknown 42 both fall back to away. kShowOffline writes no show, just like
// kShowOnline, and a presence without show is read as online, so these values do not survive a
// round trip.
INSTANTIATE_TEST_SUITE_P(Values, BuildShowTest,
                         testing::Values(ShowCase{kShowNone, "<show>away</show>"},
                                         ShowCase{kShowOffline, ""},
                                         ShowCase{kShowXa, "<show>xa</show>"},
                                         ShowCase{kShowAway, "<show>away</show>"},
                                         ShowCase{kShowDnd, "<show>dnd</show>"},
                                         ShowCase{kShowOnline, ""},
                                         ShowCase{kShowChat, "<show>chat</show>"},
                                         ShowCase{42, "<show>away</show>"}));

TEST(BuildPresenceTest, StatusNickCapabilitiesAndTheirList) {
  Status status = OwnPresence();
  status.status = "in a meeting";
  status.nick = "Desk 7";
  status.capsNode = "http://example.test/caps";
  status.priority = -3;
  status.voice = false;
  status.qvuc = true;
  status.camera = true;
  // The leading space in ext comes from voice being off: voice-v1 is written bare, and the later
  // tokens carry their own space in front. The reader has to accept that form, which the "
  // video-v1 voice-v1" case below covers.
  EXPECT_EQ(Xml(status),
            "<presence xmlns='jabber:client'><status>in a meeting</status>"
            "<nick xmlns='http://jabber.org/protocol/nick'>Desk 7</nick><priority>-3</priority>"
            "<c xmlns='http://jabber.org/protocol/caps' node='http://example.test/caps' "
            "ver='desk' feature='3' ext=' qvuc-v1 video-v1 camera-v1'/>"
            "<x xmlns='jabber:x:delay' stamp='20240102T03:04:05'/></presence>");

  // The flag alone decides whether the c element is written. Version, feature and node are still
  // set here and go unsent.
  status.knowCapabilities = false;
  EXPECT_EQ(Xml(status).find("<c "), std::string::npos);
}

TEST(BuildPresenceTest, WhatIsWrittenReadsBack) {
  Status written = OwnPresence();
  written.status = "here";
  written.nick = "n";
  written.priority = 5;
  written.show = kShowDnd;
  std::unique_ptr<gloox::Tag> tag(PresenceOutTask::BuildPresence(written, kStamp));
  // BuildPresence writes no from, and ReadStanza refuses a stanza without a sender, so the test
  // adds the attribute before reading.
  tag->addAttribute("from", "alice@example.test/brastovel");
  Status read;
  ASSERT_TRUE(PresencePushTask::ReadStanza(*tag, &read));
  EXPECT_EQ(read.jid.full(), "alice@example.test/brastovel");
  EXPECT_TRUE(read.available);
  EXPECT_EQ(read.status, "here");
  EXPECT_EQ(read.nick, "n");
  EXPECT_EQ(read.priority, 5);
  EXPECT_EQ(read.show, kShowDnd);
  EXPECT_TRUE(read.knowCapabilities);
  EXPECT_TRUE(read.voice);
  EXPECT_TRUE(read.video);
  EXPECT_EQ(read.version, "desk");
  EXPECT_EQ(read.feature, 3);
  EXPECT_EQ(read.sentTime, "20240102T03:04:05");
}

TEST(PresenceOutTaskTest, SendAnswersBadStateBeforeStartAndWithoutAStream) {
  // A client that never connects: the task has no stream to send on.
  gloox::Client client(gloox::JID("alice@example.test/brastovel"), "unused");
  // The task gets the bare address of the client, which is declared first and so outlives it. The
  // clock is passed in as a function, which lets a test fix the time.
  PresenceOutTask task(&client, [] { return kStamp; });
  EXPECT_EQ(task.Send(OwnPresence()), PresenceOutTask::kBadState);
  task.Start();
  EXPECT_EQ(task.Send(OwnPresence()), PresenceOutTask::kBadState);
  // Failed once, the task stays failed.
  task.Start();
  EXPECT_EQ(task.Send(OwnPresence()), PresenceOutTask::kBadState);
}

// Reading is not the mirror of writing for unknown values: the text "busy" becomes online, whereas
// an unknown number is written as away. Of two show elements the first wins.
TEST(ParsePresenceTest, ShowValues) {
  const struct {
    const char* children;
    int32_t show;
  } cases[] = {
      {"", kShowOnline},
      {"<show/>", kShowOnline},
      {"<show>away</show>", kShowAway},
      {"<show>xa</show>", kShowXa},
      {"<show>dnd</show>", kShowDnd},
      {"<show>chat</show>", kShowChat},
      {"<show>busy</show>", kShowOnline},
      {"<show>chat</show><show>xa</show>", kShowChat},
  };
  for (const auto& c : cases) {
    Status status;
    ASSERT_TRUE(Read(c.children, &status));
    EXPECT_EQ(status.show, c.show) << c.children;
    EXPECT_TRUE(status.available);
  }
}

TEST(ParsePresenceTest, NumbersAreReadAsStrtolDoesAndClampedTo32Bits) {
  const struct {
    const char* text;
    bool read;
    int32_t value;
  } cases[] = {
      {"12", true, 12},          {"  7", true, 7},     {"-5", true, -5},
      {"+9", true, 9},           {"3abc", true, 3},    {"abc", false, 0},
      {"", false, 0},            {"-", false, 0},      {"2147483647", true, INT32_MAX},
      {"2147483648", true, INT32_MAX}, {"99999999999999999999", true, INT32_MAX},
      {"-2147483648", true, INT32_MIN}, {"-99999999999", true, INT32_MIN},
  };
  for (const auto& c : cases) {
    // 77 is a marker: after a failed read it must still be there, which shows that ReadDecimal
    // leaves the output alone unless it finds digits. For "3abc" it stops at the letter and gives
    // 3; for "abc" it returns false and 77 stays.
    int32_t value = 77;
    EXPECT_EQ(PresencePushTask::ReadDecimal(c.text, &value), c.read) << c.text;
    EXPECT_EQ(value, c.read ? c.value : 77) << c.text;

    // The priority keeps its default when nothing is read; the feature is then 0.
    Status status;
    // The same text goes in once as element content and once as an attribute, so both paths are
    // held to the same number rules.
    ASSERT_TRUE(Read(std::string("<priority>") + c.text + "</priority>"
                     "<c xmlns='http://jabber.org/protocol/caps' feature='" + c.text + "'/>",
                     &status));
    EXPECT_EQ(status.priority, c.read ? c.value : 0) << c.text;
    EXPECT_EQ(status.feature, c.read ? c.value : 0) << c.text;
  }
}

// A token needs whitespace or an end of the list on both sides. In "voice-v1video-v1" voice is
// followed by a letter and video preceded by a digit, so neither counts.
TEST(ParsePresenceTest, CapabilitiesTokensCountOnlyAsWords) {
  const struct {
    const char* ext;  // null: no ext attribute
    bool voice;
    bool video;
  } cases[] = {
      {"voice-v1 video-v1", true, true},
      {" video-v1 voice-v1", true, true},
      {"voice-v1video-v1", false, false},
      {"voice-v1\tvideo-v1\n", true, true},
      {"xvoice-v1 video-v1", false, true},
      // Only the first occurrence is examined.
      {"voice-v1x voice-v1", false, false},
      {"camera-v1", false, false},
      {"", false, false},
      {nullptr, false, false},
  };
  for (const auto& c : cases) {
    std::string caps = "<c xmlns='http://jabber.org/protocol/caps' node='n' ver='desk'";
    // A null ext leaves the attribute out and "" writes an empty one. Both must leave the flags
    // false while the c element still sets knowCapabilities.
    if (c.ext != nullptr) caps += std::string(" ext='") + c.ext + "'";
    caps += "/>";
    Status status;
    ASSERT_TRUE(Read(caps, &status));
    EXPECT_TRUE(status.knowCapabilities);
    EXPECT_EQ(status.voice, c.voice) << (c.ext ? c.ext : "(none)");
    EXPECT_EQ(status.video, c.video) << (c.ext ? c.ext : "(none)");
    EXPECT_EQ(status.version, "desk");
    EXPECT_EQ(status.capsNode, "n");
    EXPECT_FALSE(status.qvuc);
    // This holds for the "camera-v1" case as well: the reader does not take the camera flag from
    // ext, although BuildPresence writes that token.
    EXPECT_FALSE(status.camera);
  }
}

TEST(ParsePresenceTest, CapabilitiesAreReadOnlyInTheirNamespace) {
  Status status;
  // The c without the namespace comes first, so the search must pass over it and go on. The second
  // one matches through its prefix, by namespace and local name.
  ASSERT_TRUE(Read("<c ver='wrong' feature='9'/>"
                   "<x:c xmlns:x='http://jabber.org/protocol/caps' ver='desk' feature='3'/>",
                   &status));
  EXPECT_TRUE(status.knowCapabilities);
  EXPECT_EQ(status.version, "desk");
  EXPECT_EQ(status.feature, 3);

  // The same Status is used again on purpose: version "desk" and feature 3 from the first read
  // must be gone, so ReadStanza has to reset what it does not find.
  ASSERT_TRUE(Read("<c ver='wrong' feature='9'/>", &status));
  EXPECT_FALSE(status.knowCapabilities);
  EXPECT_EQ(status.feature, 0);
  EXPECT_EQ(status.version, "");
}

// The byte at index max decides the cut. If it continues a character, the cut moves back to where
// that character starts: 298 letters and the euro sign make 301 bytes, byte 300 continues, and 298
// bytes are kept. A text no longer than max comes back whole.
TEST(ParsePresenceTest, LongTextsAreCutAtCharacterBoundaries) {
  const std::string ascii300(300, 'a');
  const std::string e9 = "\xC3\xA9";       // two bytes
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  const struct {
    std::string text;
    size_t max;
    std::string kept;
  } cases[] = {
      {ascii300, 300, ascii300},
      {ascii300 + "b", 300, ascii300},                                 // byte 300 starts a char
      {std::string(298, 'a') + euro, 300, std::string(298, 'a')},      // 299, 300 continue
      {std::string(299, 'a') + e9, 300, std::string(299, 'a')},        // 300 continues
      {std::string(299, 'a') + e9 + "z", 300, std::string(299, 'a')},
      // 0xFE and 0xFF at the cut go like continuation bytes.
      {std::string(300, 'a') + "\xFF", 300, std::string(299, 'a')},
      {std::string(254, 'a') + e9, 255, std::string(254, 'a')},
      {std::string(253, 'a') + e9 + "zz", 255, std::string(253, 'a') + e9},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PresencePushTask::CutText(c.text, c.max), c.kept) << c.text.size();
  }

  // In a stanza: the status at 300 bytes, nick, caps node and version at 255.
  const std::string long400(400, 'x');
  // The filler is plain ASCII, so the cut falls exactly on each limit and the sizes show the
  // limits themselves.
  Status status;
  ASSERT_TRUE(Read("<status>" + long400 + "</status><nick xmlns='http://jabber.org/protocol/nick'>" +
                       long400 + "</nick><c xmlns='http://jabber.org/protocol/caps' node='" +
                       long400 + "' ver='" + long400 + "'/>",
                   &status));
  EXPECT_EQ(status.status.size(), 300u);
  EXPECT_EQ(status.nick.size(), 255u);
  EXPECT_EQ(status.capsNode.size(), 255u);
  EXPECT_EQ(status.version.size(), 255u);
}

TEST(ParsePresenceTest, UnavailableKeepsOnlyTheSender) {
  Status status;
  // With 9 preset and 4 in the stanza, a priority of 0 proves both that old values are cleared and
  // that the children are not read.
  status.priority = 9;
  ASSERT_TRUE(Read("<status>away</status><priority>4</priority>"
                   "<c xmlns='http://jabber.org/protocol/caps' ver='desk' feature='3'/>",
                   &status, " type='unavailable'"));
  EXPECT_EQ(status.jid.full(), "alice@example.test/brastovel");
  EXPECT_FALSE(status.available);
  EXPECT_EQ(status.priority, 0);
  // Unlike an available presence without show, which reads as online, an unavailable one ends with
  // kShowNone.
  EXPECT_EQ(status.show, kShowNone);
  EXPECT_EQ(status.status, "");
  EXPECT_FALSE(status.knowCapabilities);
  EXPECT_EQ(status.version, "");
  EXPECT_EQ(status.feature, 0);
}

TEST(ParsePresenceTest, DroppedStanzas) {
  Status status;
  EXPECT_FALSE(Read("<error type='cancel'/>", &status, " type='error'"));

  // gloox takes parts of up to 1022 bytes; anything past the longest JID there can
  // be is dropped before it is parsed.
  std::string domain(63, 'd');
  while (domain.size() < 1022) domain += "." + std::string(63, 'd');
  // The domain is built from labels of 63 bytes and then trimmed to 1022. With the two separators
  // this JID has 3 * 1022 + 2 = 3068 bytes and must still be accepted.
  const std::string longest =
      std::string(1022, 'n') + "@" + domain.substr(0, 1022) + "/" + std::string(1022, 'r');
  // Appending kMaxJidBytes more bytes puts the length past the limit whatever the constant is, so
  // this case needs no change when the constant does.
  const std::string tooLong = longest + std::string(PresencePushTask::kMaxJidBytes, 'r');
  for (const auto& [from, kept] : {std::pair{longest, true}, std::pair{tooLong, false}}) {
    std::unique_ptr<gloox::Tag> tag = ParseElement("<presence from='" + from + "'/>");
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(PresencePushTask::ReadStanza(*tag, &status), kept) << from.size();
  }

  // These stanzas are parsed directly because Read always adds alice's address, and here the
  // sender is the part under test.
  std::unique_ptr<gloox::Tag> anonymous = ParseElement("<presence/>");
  ASSERT_NE(anonymous, nullptr);
  EXPECT_FALSE(PresencePushTask::ReadStanza(*anonymous, &status));
}

}  // namespace
}  // namespace qvjingle
