/*
 * Checks the XML form of the authentication request and response in both directions. Shared golden
 * records and texts anchor the full messages, then two tables cover single rules: what the encoder
 * leaves out or rewrites, and which variations in spelling, nesting and numbers the decoder
 * accepts. The remaining tests cover a default request's round trip, texts and sizes the encoder
 * refuses, and the promise that log lines name a field without showing its contents. Two helpers
 * wrap the translator so that tests can work with strings and records.
 */
#include "wire/XMLAuthMsgTranslator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/Logging.h"
#include "wire/AuthGolden.h"

namespace {

using auth_golden::Body;

// Encodes through a fresh translator and returns the body as a string. The optional extra element
// is moved into Encode, so the caller gives up ownership. A refused encode is reported here by
// EXPECT_GT, so use this only for messages that should succeed.
std::string EncodeXml(int kind, const Broker_MSG_Auth& msg,
                      std::unique_ptr<buzz::XmlElement> extra = nullptr) {
  XMLAuthMsgTranslator translator;
  Body body;
  const int length = translator.Encode(kind, &msg, body.out(), std::move(extra));
  EXPECT_GT(length, 0);
  return body.str(length);
}

// Passes the request kind even when the text is a response. The golden response still decodes as
// one, so for XML the element in the text decides which payload is filled, not this argument.
bool DecodeXml(const std::string& text, Broker_MSG_Auth* msg) {
  XMLAuthMsgTranslator translator;
  return translator.Decode(AuthMsgTranslator::kAuthRequest, msg, text.data(),
                           static_cast<int>(text.size()));
}

// Builds the element a response carries beside its own fields. The ports come from the caller,
// because the golden test takes them from the same record it encodes.
std::unique_ptr<buzz::XmlElement> ChannelInfo(uint32_t video_port, uint32_t audio_port) {
  auto info = std::make_unique<buzz::XmlElement>("ChannelInfo");
  info->SetAttr("VideoPort", std::to_string(video_port));
  info->SetAttr("AudioPort", std::to_string(audio_port));
  return info;
}

TEST(XMLAuthMsgTranslatorTest, GoldenRequestEncodesAndDecodes) {
  EXPECT_EQ(EncodeXml(AuthMsgTranslator::kAuthRequest, auth_golden::Request()),
            auth_golden::kRequestXml);

  Broker_MSG_Auth read;
  ASSERT_TRUE(DecodeXml(std::string(auth_golden::kRequestXml), &read));
  EXPECT_EQ(read.Header.Type, 1);
  EXPECT_TRUE(auth_golden::SamePayload(read, auth_golden::Request()));
}

TEST(XMLAuthMsgTranslatorTest, GoldenResponseCarriesChannelInfoAndDecodes) {
  const Broker_MSG_Auth response = auth_golden::Response();
  const auto& r = response.Payload.AuthResponse;
  EXPECT_EQ(EncodeXml(AuthMsgTranslator::kAuthResponse, response,
                      ChannelInfo(r.VideoPort, r.AudioPort)),
            auth_golden::kResponseXml);

  Broker_MSG_Auth read;
  // A response's type is 0, so starting from 7 proves that the decoder sets it rather than leaving
  // it alone.
  read.Header.Type = 7;
  ASSERT_TRUE(DecodeXml(std::string(auth_golden::kResponseXml), &read));
  EXPECT_EQ(read.Header.Type, 0);
  // Everything but the binary-only reserved words comes back.
  Broker_MSG_Auth expected = auth_golden::Response();
  expected.Payload.AuthResponse.ReservedA = 0;
  EXPECT_TRUE(auth_golden::SamePayload(read, expected));
}

// One record, altered by fill from its initial state, and the exact text it must produce. The
// comparison is by string, so attribute order and omitted attributes count too.
struct EncodeShapeCase {
  const char* name;
  int kind;
  void (*fill)(Broker_MSG_Auth*);
  const char* xml;
};

class XMLAuthEncodeShapeTest : public testing::TestWithParam<EncodeShapeCase> {};

TEST_P(XMLAuthEncodeShapeTest, WritesOnlyWhatTheRecordAsksFor) {
  Broker_MSG_Auth msg;
  GetParam().fill(&msg);
  EXPECT_EQ(EncodeXml(GetParam().kind, msg), GetParam().xml);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, XMLAuthEncodeShapeTest,
    testing::Values(
        EncodeShapeCase{"DefaultOptionsAndServerSize", AuthMsgTranslator::kAuthRequest,
                        [](Broker_MSG_Auth* m) {
                          // Two settings suppress others here. With Default set, Options 0x40 is
                          // not written and only Default="true" appears. With UsingServerVideoDim
                          // set, the width of 800 is left out of the text.
                          auto& r = m->Payload.AuthRequest;
                          r.Default = 1;
                          r.Options = 0x40;
                          r.UsingServerVideoDim = 1;
                          r.VideoWidth = 800;
                          r.RequestFeature = 128;
                        },
                        "<QVMsg version=\"1.0\"><AuthRequest><Payload UserName=\"\" "
                        "Password=\"\" RequestFeature=\"128\" DeviceID=\"0\" PeerName=\"\" "
                        "UsingServerVideoDim=\"true\"><FeatureOptions Default=\"true\"/>"
                        "</Payload></AuthRequest></QVMsg>"},
        EncodeShapeCase{"ResponseWithoutRequirements", AuthMsgTranslator::kAuthResponse,
                        [](Broker_MSG_Auth* m) {
                          // The token travels as a signed 32-bit decimal, so 0x80000000 is written
                          // as -2147483648. The unsigned form would be a different text on the
                          // wire.
                          m->Payload.AuthResponse.Accept = kAuthAcceptPeerTypeNotAllowed;
                          m->Payload.AuthResponse.AdminExist = 255;
                          m->Payload.AuthResponse.Token = 0x80000000u;
                        },
                        "<QVMsg version=\"1.0\"><AuthResponse><Payload Accept=\"7\" "
                        "DeviceID=\"0\" VideoWidth=\"0\" VideoHeight=\"0\" "
                        "AdminExist=\"255\"><FeatureOptions Options=\"0\"/>"
                        "<AcceptorToken Token=\"-2147483648\"/></Payload></AuthResponse>"
                        "</QVMsg>"},
        EncodeShapeCase{"OtherKindIsRootAlone", 2, [](Broker_MSG_Auth*) {},
                        "<QVMsg version=\"1.0\"/>"}),
    [](const testing::TestParamInfo<EncodeShapeCase>& info) { return info.param.name; });

// A text the decoder must accept, with a check of the fields it affects. Texts that must be
// refused do not belong here, since the test asserts success before calling check.
struct DecodeCase {
  const char* name;
  const char* xml;
  void (*check)(const Broker_MSG_Auth&);
};

class XMLAuthDecodeTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(XMLAuthDecodeTest, ReadsThePeersVariants) {
  Broker_MSG_Auth msg;
  ASSERT_TRUE(DecodeXml(GetParam().xml, &msg));
  GetParam().check(msg);
}

INSTANTIATE_TEST_SUITE_P(
    Variants, XMLAuthDecodeTest,
    testing::Values(
        DecodeCase{"DefaultTrueClearsOptions",
                   "<QVMsg><AuthRequest><Payload/><FeatureOptions Default=\"TRUE\"/>"
                   "</AuthRequest></QVMsg>",
                   [](const Broker_MSG_Auth& m) {
                     // Shows two liberties at once: the value is accepted as "TRUE" in capitals,
                     // and FeatureOptions may stand beside Payload, although the encoder writes it
                     // inside.
                     EXPECT_EQ(m.Payload.AuthRequest.Default, 1);
                     EXPECT_EQ(m.Payload.AuthRequest.Options, 0u);
                   }},
        DecodeCase{"OptionsFirstIgnoresDefault",
                   "<QVMsg><AuthRequest><FeatureOptions Options=\"513\" Default=\"true\"/>"
                   "</AuthRequest></QVMsg>",
                   [](const Broker_MSG_Auth& m) {
                     // Once Options has been read, a later Default in the same element has no
                     // effect, so attribute order decides between the two.
                     EXPECT_EQ(m.Payload.AuthRequest.Default, 0);
                     EXPECT_EQ(m.Payload.AuthRequest.Options, 513u);
                   }},
        DecodeCase{"CapitalsNoVersionAndNestedElements",
                   "<QVMSG><AUTHREQUEST><Wrapper><PAYLOAD USERNAME=\"u\" DeviceId=\"65541\" "
                   "usingservervideodim=\"True\" VIDEOWIDTH=\"-1\"/></Wrapper>"
                   "<HEADER PayloadSize=\"404\"/><defaultfeature FEATUREFLAG=\"2\"/>"
                   "</AUTHREQUEST></QVMSG>",
                   [](const Broker_MSG_Auth& m) {
                     // Element and attribute names match whatever their case, and Payload is found
                     // even inside an unrelated Wrapper element. A version attribute is not
                     // required.
                     const auto& r = m.Payload.AuthRequest;
                     EXPECT_STREQ(r.UserName, "u");
                     EXPECT_EQ(r.DeviceID, 5);  // 65541 cut to 16 bits
                     EXPECT_EQ(r.UsingServerVideoDim, 1);
                     EXPECT_EQ(r.VideoWidth, 0xFFFF);
                     EXPECT_EQ(r.FeatureFlag, 2u);
                     // The length comes from the PayloadSize attribute as given, not from the size
                     // of the XML text.
                     EXPECT_EQ(m.Header.Length, 404);
                     EXPECT_EQ(m.Header.Type, 1);
                   }},
        DecodeCase{"AnyVersionAndSignedToken",
                   "<QVMsg version=\"9.9\"><AuthResponse><Payload Accept=\"4\" "
                   "VideoWidth=\"1280\" VideoHeight=\"65536\" SessionID=\"x\"/>"
                   "<AcceptorToken Token=\"-2147483648\"/></AuthResponse></QVMsg>",
                   [](const Broker_MSG_Auth& m) {
                     const auto& r = m.Payload.AuthResponse;
                     EXPECT_EQ(r.Accept, kAuthAcceptFeatureRunning);
                     // Width goes in the upper 16 bits and height in the lower. A height of 65536
                     // needs a 17th bit, so nothing of it remains and the width is not disturbed.
                     EXPECT_EQ(r.VideoSize, 1280u << 16);  // height's low 16 bits are 0
                     // The reverse of the encoder's signed form: -2147483648 becomes 0x80000000
                     // again.
                     EXPECT_EQ(r.Token, 2147483648u);
                   }}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

// The round trip is deliberately lossy: Options 0x201 is not sent once Default is set, so the
// reader sees 0. Do not expect the two records to compare equal.
TEST(XMLAuthMsgTranslatorTest, DefaultRequestReadsBackAsDefault) {
  Broker_MSG_Auth msg;
  msg.Payload.AuthRequest.Default = 1;
  msg.Payload.AuthRequest.Options = 0x201;
  Broker_MSG_Auth read;
  ASSERT_TRUE(DecodeXml(EncodeXml(AuthMsgTranslator::kAuthRequest, msg), &read));
  EXPECT_EQ(read.Payload.AuthRequest.Default, 1);
  EXPECT_EQ(read.Payload.AuthRequest.Options, 0u);
}

TEST(XMLAuthMsgTranslatorTest, RefusesWhatCannotTravel) {
  XMLAuthMsgTranslator translator;
  Body body;

  // A text the peer's XML parser would reject.
  Broker_MSG_Auth control = auth_golden::Request();
  // XML 1.0 allows a tab but not the bell character 0x07, so the bell alone must cause the
  // refusal.
  std::strcpy(control.Payload.AuthRequest.PeerName, "tab\tok but bell\a not");
  EXPECT_EQ(translator.Encode(AuthMsgTranslator::kAuthRequest, &control, body.out(), nullptr),
            kEncodeRefused);
  // A refused encode hands back no buffer, so there is no partial body to send by mistake.
  EXPECT_EQ(body.data(), nullptr);

  // A body past the 16-bit Length, which would otherwise wrap.
  auto big = std::make_unique<buzz::XmlElement>("ChannelInfo");
  // 70000 characters exceed 65535 by themselves. Cut to 16 bits, that count would read as 4464,
  // and the receiver would look for the next header in the middle of the body.
  big->SetAttr("Padding", std::string(70000, 'x'));
  const Broker_MSG_Auth response = auth_golden::Response();
  EXPECT_EQ(translator.Encode(AuthMsgTranslator::kAuthResponse, &response, body.out(),
                              std::move(big)),
            kEncodeRefused);
  EXPECT_EQ(body.data(), nullptr);
}

// Gathers every log line in one string, so a test can search everything that was logged while the
// sink was registered.
class CaptureSink : public talk_base::LogSink {
 public:
  void OnLogMessage(talk_base::LoggingSeverity, std::string_view line) override {
    text.append(line).append("\n");
  }
  std::string text;
};

TEST(XMLAuthMsgTranslatorTest, LogsFieldNamesButNeverCredentials) {
  // Both texts are longer than the 59 characters a field keeps, so they take the path that cuts
  // text. Using one repeated letter means that a leaked piece of four or more characters is found
  // by the short searches below.
  const std::string secret(70, 'S');
  const std::string user(61, 'U');
  CaptureSink sink;
  // The logger is given a pointer to a local object, so it must be removed before this function
  // returns.
  talk_base::LogMessage::AddLogSink(&sink);
  Broker_MSG_Auth msg;
  const bool ok = DecodeXml("<QVMsg><AuthRequest><Payload UserName=\"" + user +
                                "\" Password=\"" + secret + "\"/></AuthRequest></QVMsg>",
                            &msg);
  // A malformed message after a credential was read.
  Broker_MSG_Auth other;
  // The stray "<" breaks parsing after Password has been read, which exercises the error path with
  // a credential already seen. Only the log matters here, so the result is ignored.
  DecodeXml("<QVMsg><AuthRequest><Payload Password=\"" + secret + "\"/><", &other);
  talk_base::LogMessage::RemoveLogSink(&sink);

  // Asserted only after the sink is removed: a failing ASSERT returns at once and would otherwise
  // leave the logger holding a pointer to a dead object.
  ASSERT_TRUE(ok);
  EXPECT_EQ(std::string(msg.Payload.AuthRequest.Password), secret.substr(0, 59));
  // Guards the two searches below: if nothing were logged, they would pass without proving
  // anything.
  EXPECT_NE(sink.text.find("Password"), std::string::npos) << sink.text;
  EXPECT_EQ(sink.text.find("SSSS"), std::string::npos) << sink.text;
  EXPECT_EQ(sink.text.find("UUUU"), std::string::npos) << sink.text;
}

}  // namespace
