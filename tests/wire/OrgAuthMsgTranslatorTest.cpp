/*
 * Checks the 404-byte binary form of the authentication messages. The helpers encode a record into
 * a byte vector and decode one back, and the tests compare the results with the golden records and
 * bytes, then cover a longer body, an unterminated text and a kind that is refused.
 */
#include "wire/OrgAuthMsgTranslator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "wire/AuthGolden.h"

namespace {

using auth_golden::Body;

// Takes over extra and hands it to Encode. The bytes are copied out before Body frees them on
// return.
std::vector<uint8_t> EncodeBinary(int kind, const Broker_MSG_Auth& msg,
                                  std::unique_ptr<buzz::XmlElement> extra = nullptr) {
  OrgAuthMsgTranslator translator;
  Body body;
  const int length = translator.Encode(kind, &msg, body.out(), std::move(extra));
  EXPECT_EQ(length, static_cast<int>(Broker_MSG_Auth::kPayloadSize));
  return body.bytes(length);
}

bool DecodeBinary(int kind, const std::vector<uint8_t>& bytes, Broker_MSG_Auth* msg) {
  OrgAuthMsgTranslator translator;
  return translator.Decode(kind, msg, bytes.data(), static_cast<int>(bytes.size()));
}

TEST(OrgAuthMsgTranslatorTest, GoldenRequestMixesByteOrders) {
  const std::vector<uint8_t> bytes =
      EncodeBinary(AuthMsgTranslator::kAuthRequest, auth_golden::Request());
  EXPECT_EQ(bytes, auth_golden::RequestBytes());
  // Options 0x201 travels big-endian, Requirements 0x201 in the sender's order.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 128, bytes.begin() + 132),
            (std::vector<uint8_t>{0x00, 0x00, 0x02, 0x01}));
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 124, bytes.begin() + 128),
            (std::vector<uint8_t>{0x01, 0x02, 0x00, 0x00}));

  Broker_MSG_Auth read;
  ASSERT_TRUE(DecodeBinary(AuthMsgTranslator::kAuthRequest, bytes, &read));
  EXPECT_TRUE(auth_golden::SamePayload(read, auth_golden::Request()));
}

TEST(OrgAuthMsgTranslatorTest, GoldenResponseDropsTheExtraElement) {
  auto info = std::make_unique<buzz::XmlElement>("ChannelInfo");
  // Port 1 differs from the record's 6619, so the bytes would change if the element were used.
  info->SetAttr("VideoPort", "1");
  const std::vector<uint8_t> bytes =
      EncodeBinary(AuthMsgTranslator::kAuthResponse, auth_golden::Response(), std::move(info));
  EXPECT_EQ(bytes, auth_golden::ResponseBytes());

  Broker_MSG_Auth read;
  ASSERT_TRUE(DecodeBinary(AuthMsgTranslator::kAuthResponse, bytes, &read));
  EXPECT_TRUE(auth_golden::SamePayload(read, auth_golden::Response()));
}

TEST(OrgAuthMsgTranslatorTest, ReadsTheFirst404BytesOfALongerBody) {
  std::vector<uint8_t> bytes = auth_golden::RequestBytes();
  // Makes 504 bytes with a nonzero tail, which must neither fail the decode nor reach the record.
  bytes.resize(bytes.size() + 100, 0xAB);
  Broker_MSG_Auth read;
  ASSERT_TRUE(DecodeBinary(AuthMsgTranslator::kAuthRequest, bytes, &read));
  EXPECT_TRUE(auth_golden::SamePayload(read, auth_golden::Request()));
}

TEST(OrgAuthMsgTranslatorTest, WritesUnterminatedRecordTextsWithTheirTerminator) {
  Broker_MSG_Auth msg;
  // Fills the field to its last byte, leaving no terminator. The field starts at byte 270, so byte
  // 397 is written as 0 and the 'p' there is lost.
  std::memset(msg.Payload.AuthRequest.PBCName, 'p', sizeof(msg.Payload.AuthRequest.PBCName));
  const std::vector<uint8_t> bytes = EncodeBinary(AuthMsgTranslator::kAuthRequest, msg);
  EXPECT_EQ(bytes[270 + 126], 'p');
  EXPECT_EQ(bytes[270 + 127], 0);
}

TEST(OrgAuthMsgTranslatorTest, OtherKindsHaveNoBinaryForm) {
  OrgAuthMsgTranslator translator;
  Body body;
  const Broker_MSG_Auth msg = auth_golden::Request();
  EXPECT_EQ(translator.Encode(2, &msg, body.out(), nullptr), kEncodeRefused);
  // A refusal leaves the output pointer null, so Body has nothing to free.
  EXPECT_EQ(body.data(), nullptr);
}

}  // namespace
