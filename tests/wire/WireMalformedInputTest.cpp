// Hostile and broken bodies for the authentication and LAN advertisement
// decoders: each row gives the expected result and what the record holds after.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "wire/OrgAuthMsgTranslator.h"
#include "wire/XMLAuthMsgTranslator.h"
#include "wire/XMLLanAdvMsgTranslator.h"

namespace {

// Selects which translator decodes the row's body, and so which half of Records it fills.
enum class Form { kAuthXml, kAuthBinary, kLanAdvXml };

// Holds a record for each decoder family, so that one check signature serves every row. A row
// touches only the member its form decodes into.
struct Records {
  Broker_MSG_Auth auth;
  LanAdv_Message adv;
};

// One malformed body with its expected outcome. kind goes to Decode unchanged: 0 is the request or
// challenge and 1 the response. check and prepare are plain function pointers, so the lambdas in
// the table cannot capture anything.
struct MalformedCase {
  const char* name;
  Form form;
  int kind;
  std::string body;
  bool ok;
  void (*check)(const Records&);
  // Left null when a fresh record will do. Rows set it when they must tell a field that was left
  // alone, or actively cleared, from one that was zero from the start.
  void (*prepare)(Records*) = nullptr;
};

std::string Repeat(const char* piece, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += piece;
  return text;
}

// Wraps the attributes in an otherwise well-formed message, so the attribute values are the only
// thing such a row tests. The text is inserted unescaped, so quotes must come from the caller.
std::string AuthRequestXml(const std::string& payload_attrs) {
  return "<QVMsg version=\"1.0\"><AuthRequest><Payload " + payload_attrs +
         "/></AuthRequest></QVMsg>";
}

std::string LanAdvResponseXml(const std::string& payload_attrs) {
  return "<QVMsg version=\"2.0\"><LanAdvResponse><Payload " + payload_attrs +
         "/></LanAdvResponse></QVMsg>";
}

// Builds binary bodies of an exact size: the rows use 403 and 404 bytes to sit on either side of
// the accepted length.
std::string Bytes(size_t count, char value) {
  return std::string(count, value);
}

// For rows where only the return value matters. The test calls check unconditionally, so a row
// needs this function rather than a null pointer.
void NoCheck(const Records&) {}

// Plants a value that a refused binary body must leave in place, which shows the refusal comes
// before anything is copied.
void PrefillUserName(Records* r) {
  std::strcpy(r->auth.Payload.AuthRequest.UserName, "keep");
}

// Plants 0x77 in both identifiers, so zeros found after decoding must have been written by the
// decoder.
void PrefillIds(Records* r) {
  std::memset(r->adv.Response.PeerUID, 0x77, sizeof(r->adv.Response.PeerUID));
  std::memset(r->adv.Response.MACAddress, 0x77, sizeof(r->adv.Response.MACAddress));
}

class WireMalformedInputTest : public testing::TestWithParam<MalformedCase> {};

// Each row gets its own Records, so nothing carries over between cases. The check runs even when
// Decode returns false, because what a failed decode leaves behind is part of what is tested.
TEST_P(WireMalformedInputTest, NeverCrashesAndGivesTheDocumentedResult) {
  const MalformedCase& c = GetParam();
  Records records;
  if (c.prepare) c.prepare(&records);
  // Passed explicitly because bodies can contain zero bytes, as in the row with a trailing '\0',
  // which a length taken by strlen would miss.
  const int length = static_cast<int>(c.body.size());
  bool ok = false;
  switch (c.form) {
    case Form::kAuthXml:
      ok = XMLAuthMsgTranslator().Decode(c.kind, &records.auth, c.body.data(), length);
      break;
    case Form::kAuthBinary:
      ok = OrgAuthMsgTranslator().Decode(c.kind, &records.auth, c.body.data(), length);
      break;
    case Form::kLanAdvXml:
      ok = XMLLanAdvMsgTranslator().Decode(c.kind, &records.adv, c.body.data(), length);
      break;
  }
  EXPECT_EQ(ok, c.ok);
  c.check(records);
}

// Rows are grouped by decoder. The XML rows cover text that does not parse, a missing or misplaced
// element, and values that are too long or not numeric. Bad structure makes Decode fail, while a
// bad value is cut or converted and Decode still succeeds.
const MalformedCase kCases[] = {
    // Authentication XML.
    {"AuthNotXml", Form::kAuthXml, 1, "HTTP/1.1 200 OK", false,
     [](const Records& r) { EXPECT_EQ(r.auth.Payload.AuthResponse.Accept, 0); }},
    {"AuthEmpty", Form::kAuthXml, 0, "", false, NoCheck},
    {"AuthRequestWithoutRoot", Form::kAuthXml, 0,
     "<AuthRequest><Payload UserName=\"x\"/></AuthRequest>", false,
     [](const Records& r) { EXPECT_STREQ(r.auth.Payload.AuthRequest.UserName, ""); }},
    {"AuthPayloadDirectlyInRoot", Form::kAuthXml, 0,
     "<QVMsg><Payload UserName=\"x\"/></QVMsg>", false,
     [](const Records& r) { EXPECT_STREQ(r.auth.Payload.AuthRequest.UserName, ""); }},
    {"AuthRequestInsideResponseKeepsEarlierFields", Form::kAuthXml, 1,
     "<QVMsg><AuthResponse><Payload Accept=\"3\"/><AuthRequest/></AuthResponse></QVMsg>",
     false, [](const Records& r) { EXPECT_EQ(r.auth.Payload.AuthResponse.Accept, 3); }},
    {"AuthCutShort", Form::kAuthXml, 0,
     "<QVMsg version=\"1.0\"><AuthRequest><Payload UserName=\"alice\"/>", false,
     [](const Records& r) {
       // Attributes are stored as they are parsed, so a message that fails later still leaves its
       // earlier fields filled. A caller must go by the return value, not by whether the record
       // looks populated.
       EXPECT_STREQ(r.auth.Payload.AuthRequest.UserName, "alice");
       EXPECT_EQ(r.auth.Header.Type, 0);  // the element never ended
     }},
    {"AuthTrailingZeroByte", Form::kAuthXml, 0, AuthRequestXml("") + std::string(1, '\0'),
     false, NoCheck},
    {"AuthForeignEncoding", Form::kAuthXml, 0,
     "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + AuthRequestXml(""), false, NoCheck},
    {"AuthDeepNesting", Form::kAuthXml, 0,
     "<QVMsg><AuthRequest>" + Repeat("<a>", 5000) + Repeat("</a>", 5000) +
         "</AuthRequest></QVMsg>",
     false, NoCheck},
    {"AuthMissingElementsLeaveZeros", Form::kAuthXml, 0, AuthRequestXml("UserName=\"a\""), true,
     [](const Records& r) {
       const auto& q = r.auth.Payload.AuthRequest;
       // Type is 1 once a request element has been read to its end, in contrast to the cut-short
       // row, where it is still 0.
       EXPECT_EQ(r.auth.Header.Type, 1);
       EXPECT_STREQ(q.UserName, "a");
       EXPECT_STREQ(q.Password, "");
       EXPECT_EQ(q.Options, 0u);
       EXPECT_EQ(q.RequestFeature, 0u);
     }},
    {"AuthOverlongTextsAreCut", Form::kAuthXml, 0,
     AuthRequestXml("UserName=\"" + Repeat("u", 80) + "\" Password=\"" + Repeat("p", 60) +
                    "\" PeerName=\"" + Repeat("\xC3\xA9", 100) + "\" PBCName=\"" +
                    Repeat("b", 500) + "\""),
     true,
     [](const Records& r) {
       const auto& q = r.auth.Payload.AuthRequest;
       // Of the 80 characters given, 59 are kept, which leaves room for the terminator.
       EXPECT_EQ(std::string(q.UserName), Repeat("u", 59));
       EXPECT_EQ(std::string(q.Password), Repeat("p", 59));
       // 100 two-byte characters make 200 bytes. 63 of them take 126, and the 127th usable byte
       // would hold only half of the next, so it stays unused.
       EXPECT_EQ(std::string(q.PeerName), Repeat("\xC3\xA9", 63));  // whole characters
       EXPECT_EQ(std::string(q.PBCName), Repeat("b", 127));
       EXPECT_EQ(q.Unused268, 0);  // nothing spills past a field
       EXPECT_EQ(q.Default, 0);
     }},
    {"AuthShorterTextReplacesLongerOne", Form::kAuthXml, 0,
     "<QVMsg><AuthRequest><Payload UserName=\"abcdef\"/><Payload UserName=\"xy\"/>"
     "</AuthRequest></QVMsg>",
     true, [](const Records& r) { EXPECT_STREQ(r.auth.Payload.AuthRequest.UserName, "xy"); }},
    {"AuthNumbersReadAsAtoi", Form::kAuthXml, 0,
     AuthRequestXml("RequestFeature=\"99999999999999999999999\" DeviceID=\" -1\" "
                    "VideoWidth=\"12abc\" VideoHeight=\"abc\""),
     true,
     [](const Records& r) {
       const auto& q = r.auth.Payload.AuthRequest;
       // A number too large for the field ends up with all bits set rather than causing a failure.
       EXPECT_EQ(q.RequestFeature, 0xFFFFFFFFu);
       // The leading space is skipped, and -1 stored in 16 bits becomes 0xFFFF.
       EXPECT_EQ(q.DeviceID, 0xFFFF);
       // Reading stops at the first non-digit, so "12abc" gives 12. With no digits at all, as in
       // "abc" below, the result is 0.
       EXPECT_EQ(q.VideoWidth, 12);
       EXPECT_EQ(q.VideoHeight, 0);
     }},

    // Authentication binary payload.
    {"BinaryShortBodyRefused", Form::kAuthBinary, 0, Bytes(403, 'x'), false,
     [](const Records& r) { EXPECT_STREQ(r.auth.Payload.AuthRequest.UserName, "keep"); },
     PrefillUserName},
    {"BinaryEmptyBodyRefused", Form::kAuthBinary, 1, "", false, NoCheck},
    {"BinaryUnknownKindRefused", Form::kAuthBinary, 2, Bytes(404, 'x'), false,
     [](const Records& r) { EXPECT_STREQ(r.auth.Payload.AuthRequest.UserName, "keep"); },
     PrefillUserName},
    {"BinaryTextsForcedToEndInZero", Form::kAuthBinary, 0, Bytes(404, '\xFF'), true,
     [](const Records& r) {
       const auto& q = r.auth.Payload.AuthRequest;
       // The body has no zero byte anywhere, so these lengths are finite only because the decoder
       // ends each text itself. Without that, strlen would run on into the following fields.
       EXPECT_EQ(std::strlen(q.UserName), 59u);
       EXPECT_EQ(std::strlen(q.Password), 59u);
       EXPECT_EQ(std::strlen(q.PeerName), 127u);
       EXPECT_EQ(std::strlen(q.PBCName), 127u);
       EXPECT_EQ(q.Options, 0xFFFFFFFFu);
       EXPECT_EQ(q.Unused268, 0);  // unused bytes are not read
     }},
    {"BinaryBytesAfterTheTerminatorDropped", Form::kAuthBinary, 0,
     std::string("ab\0cd", 5) + Bytes(399, '\0'), true,
     [](const Records& r) {
       EXPECT_STREQ(r.auth.Payload.AuthRequest.UserName, "ab");
       // Index 3 held 'c' in the body. Bytes behind the terminator are cleared, so whatever a
       // sender left there does not reach the record.
       EXPECT_EQ(r.auth.Payload.AuthRequest.UserName[3], 0);
     }},

    // LAN advertisement XML.
    {"LanAdvNotXml", Form::kLanAdvXml, 1, "\x01\x02\x03", false, NoCheck},
    {"LanAdvResponseWithoutRoot", Form::kLanAdvXml, 1,
     "<LanAdvResponse><Payload PeerName=\"x\"/></LanAdvResponse>", false,
     [](const Records& r) { EXPECT_STREQ(r.adv.Response.PeerName, ""); }},
    {"LanAdvBadBase64GivesZeros", Form::kLanAdvXml, 1,
     LanAdvResponseXml("PeerUID=\"!!!*\" MACAddress=\"====\""), true,
     [](const Records& r) {
       // Undecodable base64 does not fail the message; it overwrites the planted 0x77 with zeros.
       for (uint8_t b : r.adv.Response.PeerUID) EXPECT_EQ(b, 0);
       for (uint8_t b : r.adv.Response.MACAddress) EXPECT_EQ(b, 0);
       EXPECT_EQ(r.adv.Response.Kind, LanAdv_Message::kKindProbeResponse);
     },
     PrefillIds},
    {"LanAdvShortBase64ZeroFilled", Form::kLanAdvXml, 1,
     LanAdvResponseXml("PeerUID=\"AAEC\" MACAddress=\"Cgs\""), true,
     [](const Records& r) {
       // "AAEC" decodes to 00 01 02 and "Cgs", without padding, to 0A 0B. The short initializers
       // zero the rest of each array, so the comparison also demands that no 0x77 survives past
       // the decoded bytes.
       const uint8_t uid[16] = {0x00, 0x01, 0x02};
       const uint8_t mac[6] = {0x0A, 0x0B};
       EXPECT_EQ(std::memcmp(r.adv.Response.PeerUID, uid, 16), 0);
       EXPECT_EQ(std::memcmp(r.adv.Response.MACAddress, mac, 6), 0);
       EXPECT_EQ(r.adv.Response.Unused108[0], 0);
     },
     PrefillIds},
    {"LanAdvLongBase64KeepsTheField", Form::kLanAdvXml, 1,
     LanAdvResponseXml("MACAddress=\"AAECAwQFBgcICQoLDA0ODxAREhM=\""), true,
     [](const Records& r) {
       // The text decodes to 20 bytes, 0x00 to 0x13, of which the first six fill the field. The
       // zero check on Unused108 shows that the surplus was dropped and not written there.
       const uint8_t mac[6] = {0, 1, 2, 3, 4, 5};
       EXPECT_EQ(std::memcmp(r.adv.Response.MACAddress, mac, 6), 0);
       EXPECT_EQ(r.adv.Response.Unused108[0], 0);
     }},
    {"LanAdvOverlongNamesCut", Form::kLanAdvXml, 0,
     "<QVMsg><LanAdvChallenge><Payload PeerName=\"" + Repeat("n", 100) + "\" UserName=\"" +
         Repeat("u", 60) + "\"/></LanAdvChallenge></QVMsg>",
     true,
     [](const Records& r) {
       // A challenge keeps 59 characters of PeerName, while a response keeps 63 of the same 100,
       // so the two records cannot share one limit.
       EXPECT_EQ(std::string(r.adv.Challenge.PeerName), Repeat("n", 59));
       EXPECT_EQ(std::string(r.adv.Challenge.UserName), Repeat("u", 59));
       EXPECT_EQ(r.adv.Challenge.Password[0], 0);
       EXPECT_EQ(r.adv.Challenge.Kind, LanAdv_Message::kKindProbeChallenge);
     }},
    {"LanAdvResponsePeerNameCut", Form::kLanAdvXml, 1,
     LanAdvResponseXml("PeerName=\"" + Repeat("n", 100) + "\""), true,
     [](const Records& r) {
       EXPECT_EQ(std::string(r.adv.Response.PeerName), Repeat("n", 63));
       EXPECT_EQ(r.adv.Response.ReceptionPort, 0);
     }},
};

// The table's name field becomes the test name, so each row needs a distinct one made of
// characters gtest accepts there.
INSTANTIATE_TEST_SUITE_P(Table, WireMalformedInputTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<MalformedCase>& info) {
                           return info.param.name;
                         });

}  // namespace
