/*
 * Checks the translator between LanAdv_Message records and their QVMsg XML text, in both
 * directions. The Challenge and Response builders fill sample records, Encode and Decode run them
 * through a fresh translator, and the results are compared with golden strings or, byte for byte,
 * with an expected record. Further tests pin the record's binary layout, tolerant reading of names
 * and base64, and what happens with an unmatched kind or unencodable text.
 */
#include "wire/XMLLanAdvMsgTranslator.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "wire/AuthGolden.h"

namespace {

using auth_golden::Body;

// Compared as a whole string, so attribute order, spacing and the self-closing Payload are part of
// the expectation.
constexpr char kChallengeXml[] =
    "<QVMsg version=\"2.0\"><LanAdvChallenge><Payload PeerName=\"studio-mac\" "
    "UserName=\"admin\" Password=\"5eb65d433a752f20d1da4eb86c784c8a\" DeviceID=\"1280\"/>"
    "</LanAdvChallenge></QVMsg>";

// DeviceID is byte-swapped in the text (5 is 0x0005, swapped 0x0500, or 1280), while
// SupportFeatures keeps its value, 261. PeerUID and MACAddress each encode 16 bytes, hence 24
// characters ending in "==".
constexpr char kResponseXml[] =
    "<QVMsg version=\"2.0\"><LanAdvResponse><Payload DeviceID=\"1280\" Version_Major=\"1\" "
    "Version_Minor=\"3\" SupportFeatures=\"261\" PeerName=\"Meeting Room\" "
    "PeerUID=\"AAECAwQFBgcICQoLDA0ODw==\" MACAddress=\"CgsMDQ4PAAAAAAAAAAAAAA==\" "
    "Attribute=\"1\"/></LanAdvResponse></QVMsg>";

LanAdv_Message Challenge() {
  LanAdv_Message msg;
  auto& c = msg.Challenge;
  std::strcpy(c.PeerName, "studio-mac");
  std::strcpy(c.UserName, "admin");
  std::strcpy(c.Password, "5eb65d433a752f20d1da4eb86c784c8a");  // MD5 of "secret"
  c.DeviceID = 5;
  return msg;
}

LanAdv_Message Response() {
  LanAdv_Message msg;
  auto& r = msg.Response;
  r.DeviceID = 5;
  r.Version_Major = 1;
  r.Version_Minor = 3;
  r.SupportFeatures = 261;
  std::strcpy(r.PeerName, "Meeting Room");
  // Sixteen different values, so a lost or reordered byte shows up in the base64 text.
  for (int i = 0; i < 16; ++i) r.PeerUID[i] = static_cast<uint8_t>(i);
  const uint8_t mac[6] = {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
  std::memcpy(r.MACAddress, mac, sizeof(mac));
  r.Attribute = 1;
  return msg;
}

std::string Encode(int kind, const LanAdv_Message& msg) {
  XMLLanAdvMsgTranslator translator;
  Body body;
  const int length = translator.Encode(kind, &msg, body.out());
  // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value;
  // the test goes on after a failure here.
  EXPECT_GT(length, 0);
  return body.str(length);
}

bool Decode(const std::string& text, LanAdv_Message* msg) {
  XMLLanAdvMsgTranslator translator;
  // The kind argument is 0 for challenge and response texts alike, so the caller gives no hint
  // which of the two is coming.
  return translator.Decode(0, msg, text.data(), static_cast<int>(text.size()));
}

// Compares the full record, so bytes that the text does not carry must match as well.
bool SameRecord(const LanAdv_Message& a, const LanAdv_Message& b) {
  return std::memcmp(a.Bytes, b.Bytes, LanAdv_Message::kSize) == 0;
}

TEST(XMLLanAdvMsgTranslatorTest, RecordFieldsLieAtTheirOffsets) {
  using C = LanAdv_Message::LanAdvChallenge;
  using R = LanAdv_Message::LanAdvResponse;
  // Fixed arrays account for many of these: PeerName at 8 plus 60 bytes puts UserName at 68, and
  // the 6-byte MACAddress at 102 ends where Unused108 begins.
  const std::pair<size_t, size_t> offsets[] = {
      {offsetof(C, Kind), 0},           {offsetof(C, PayloadSize), 2},
      {offsetof(C, Protocol), 4},       {offsetof(C, PeerName), 8},
      {offsetof(C, UserName), 68},      {offsetof(C, Password), 128},
      {offsetof(C, DeviceID), 188},     {offsetof(C, ExtendedWanted), 190},
      {offsetof(R, Kind), 0},           {offsetof(R, PayloadSize), 2},
      {offsetof(R, SupportFeatures), 4}, {offsetof(R, DeviceID), 8},
      {offsetof(R, Extended), 10},      {offsetof(R, Attribute), 11},
      {offsetof(R, PeerName), 12},      {offsetof(R, ReceptionPort), 76},
      {offsetof(R, ExtensionSize), 80}, {offsetof(R, PeerUID), 84},
      {offsetof(R, Version_Major), 100}, {offsetof(R, Version_Minor), 101},
      {offsetof(R, MACAddress), 102},   {offsetof(R, Unused108), 108},
  };
  for (const auto& [actual, expected] : offsets) EXPECT_EQ(actual, expected);
  EXPECT_EQ(sizeof(LanAdv_Message), 192u);
  EXPECT_EQ(sizeof(C::PeerName), 60u);
  EXPECT_EQ(sizeof(R::PeerName), 64u);
}

TEST(XMLLanAdvMsgTranslatorTest, GoldenChallengeSwapsDeviceID) {
  EXPECT_EQ(Encode(XMLLanAdvMsgTranslator::kLanAdvChallenge, Challenge()), kChallengeXml);

  LanAdv_Message read;
  // A preset that Decode has to replace: the comparison below passes only if Kind ends up as
  // kKindProbeChallenge.
  read.Challenge.Kind = 1;
  ASSERT_TRUE(Decode(kChallengeXml, &read));
  LanAdv_Message expected = Challenge();
  expected.Challenge.Kind = LanAdv_Message::kKindProbeChallenge;
  EXPECT_TRUE(SameRecord(read, expected));
}

TEST(XMLLanAdvMsgTranslatorTest, GoldenResponseCarriesIdsInBase64) {
  EXPECT_EQ(Encode(XMLLanAdvMsgTranslator::kLanAdvResponse, Response()), kResponseXml);

  LanAdv_Message read;
  read.Response.Kind = 13;
  ASSERT_TRUE(Decode(kResponseXml, &read));
  LanAdv_Message expected = Response();
  expected.Response.Kind = LanAdv_Message::kKindProbeResponse;
  EXPECT_TRUE(SameRecord(read, expected));
}

TEST(XMLLanAdvMsgTranslatorTest, MacTextCoversSixteenBytesButSetsOnlySix) {
  LanAdv_Message msg = Response();
  msg.Response.Unused108[0] = 0xFF;  // the text carries the 10 bytes after the MAC
  const std::string text = Encode(XMLLanAdvMsgTranslator::kLanAdvResponse, msg);
  EXPECT_NE(text.find("MACAddress=\"CgsMDQ4P/wAAAAAAAAAAAA==\""), std::string::npos) << text;

  LanAdv_Message read;
  // A marker unlike the 0xFF held in the text, so the last check can tell untouched bytes from
  // decoded ones.
  std::memset(read.Response.Unused108, 0xEE, 10);
  ASSERT_TRUE(Decode(text, &read));
  const uint8_t mac[6] = {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
  EXPECT_EQ(std::memcmp(read.Response.MACAddress, mac, 6), 0);
  EXPECT_EQ(read.Response.Unused108[0], 0xEE);
}

TEST(XMLLanAdvMsgTranslatorTest, ReadsCapitalsAndBase64WithBlanks) {
  LanAdv_Message read;
  // The PEERUID value mixes a space, a character reference for a newline and a literal line break,
  // and drops the closing "==", yet must still give all 16 bytes.
  ASSERT_TRUE(Decode("<QVMSG><LANADVRESPONSE><PAYLOAD DEVICEID=\"1280\" "
                     "PEERUID=\"AAEC AwQF&#10;BgcICQoL\r\nDA0ODw\" VERSION_MINOR=\"259\"/>"
                     "</LANADVRESPONSE></QVMSG>",
                     &read));
  EXPECT_EQ(read.Response.Kind, LanAdv_Message::kKindProbeResponse);
  EXPECT_EQ(read.Response.DeviceID, 5);
  EXPECT_EQ(read.Response.Version_Minor, 3);  // 259 cut to 8 bits
  for (int i = 0; i < 16; ++i) EXPECT_EQ(read.Response.PeerUID[i], i);
}

TEST(XMLLanAdvMsgTranslatorTest, OtherKindIsRootAlone) {
  // Kind 5 selects neither message, so the filled record contributes nothing to the output.
  EXPECT_EQ(Encode(5, Response()), "<QVMsg version=\"2.0\"/>");
}

TEST(XMLLanAdvMsgTranslatorTest, RefusesTextThePeerCannotRead) {
  LanAdv_Message msg = Challenge();
  msg.Challenge.UserName[0] = '\xC3';  // a cut UTF-8 sequence
  // Ends the string straight after the lead byte, so its continuation byte is missing.
  msg.Challenge.UserName[1] = 0;
  XMLLanAdvMsgTranslator translator;
  Body body;
  // Calls the translator directly, since the Encode helper expects a positive length.
  EXPECT_EQ(translator.Encode(XMLLanAdvMsgTranslator::kLanAdvChallenge, &msg, body.out()),
            kEncodeRefused);
  EXPECT_EQ(body.data(), nullptr);
}

}  // namespace
