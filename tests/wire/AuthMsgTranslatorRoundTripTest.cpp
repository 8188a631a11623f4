// The two forms of the authentication messages carry the same record: a host
// reads either and answers in the form it was asked in.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "wire/AuthGolden.h"
#include "wire/OrgAuthMsgTranslator.h"
#include "wire/XMLAuthMsgTranslator.h"

namespace {

using auth_golden::Body;

// Passes the ports of a response in a ChannelInfo element; without it the output would lack them
// and miss the golden text.
std::string ToXml(int kind, const Broker_MSG_Auth& msg) {
  XMLAuthMsgTranslator translator;
  Body body;
  std::unique_ptr<buzz::XmlElement> info;
  if (kind == AuthMsgTranslator::kAuthResponse) {
    info = std::make_unique<buzz::XmlElement>("ChannelInfo");
    info->SetAttr("VideoPort", std::to_string(msg.Payload.AuthResponse.VideoPort));
    info->SetAttr("AudioPort", std::to_string(msg.Payload.AuthResponse.AudioPort));
  }
  // Encode runs first, as the argument, so body already holds the data when str copies it; Body
  // frees the original on return.
  return body.str(translator.Encode(kind, &msg, body.out(), std::move(info)));
}

std::vector<uint8_t> ToBinary(int kind, const Broker_MSG_Auth& msg) {
  OrgAuthMsgTranslator translator;
  Body body;
  return body.bytes(translator.Encode(kind, &msg, body.out(), nullptr));
}

// Decodes with kind 0 for requests and responses alike, since the XML names its record.
// EXPECT_TRUE is used because gtest's fatal ASSERT needs a function returning void.
Broker_MSG_Auth FromXml(const std::string& text) {
  Broker_MSG_Auth msg;
  XMLAuthMsgTranslator translator;
  EXPECT_TRUE(translator.Decode(0, &msg, text.data(), static_cast<int>(text.size())));
  return msg;
}

Broker_MSG_Auth FromBinary(int kind, const std::vector<uint8_t>& bytes) {
  Broker_MSG_Auth msg;
  OrgAuthMsgTranslator translator;
  EXPECT_TRUE(translator.Decode(kind, &msg, bytes.data(), static_cast<int>(bytes.size())));
  return msg;
}

// Both directions start from golden data, so an error in one cannot be cancelled by the same error
// in the other.
TEST(AuthMsgTranslatorRoundTripTest, RequestCrossesBothForms) {
  constexpr int kRequest = AuthMsgTranslator::kAuthRequest;
  EXPECT_EQ(ToBinary(kRequest, FromXml(std::string(auth_golden::kRequestXml))),
            auth_golden::RequestBytes());
  EXPECT_EQ(ToXml(kRequest, FromBinary(kRequest, auth_golden::RequestBytes())),
            auth_golden::kRequestXml);
}

TEST(AuthMsgTranslatorRoundTripTest, ResponseCrossesBothFormsButTheReservedWords) {
  constexpr int kResponse = AuthMsgTranslator::kAuthResponse;
  EXPECT_EQ(ToXml(kResponse, FromBinary(kResponse, auth_golden::ResponseBytes())),
            auth_golden::kResponseXml);

  // The XML form has no ReservedA: it comes back zero, the rest unchanged.
  std::vector<uint8_t> expected = auth_golden::ResponseBytes();
  // ReservedA is 1, big-endian in bytes 32 to 35, so clearing its last byte makes it zero.
  // ReservedB is zero in the golden record already.
  expected[35] = 0;
  EXPECT_EQ(ToBinary(kResponse, FromXml(std::string(auth_golden::kResponseXml))), expected);
}

}  // namespace
