/*
 * Pins the 6-byte packet header against literal bytes: a big-endian 16-bit type, a version byte, a
 * reserved byte and a big-endian 16-bit payload length. A shared table drives writing and reading,
 * so both directions are held to the same wire form. The later tests follow a message through its
 * life: Compose puts a header before a payload, ForPayload builds a header alone, and Split takes
 * whole messages off the front of a stream. Calls that fail are expected to leave their outputs as
 * they were. The last test fixes which types the command receiver accepts.
 */
#include "wire/QVPacketHeader.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using HeaderBytes = std::array<uint8_t, QVPacketHeader::kSize>;

struct HeaderCase {
  const char* label;
  uint16_t type;
  uint8_t version;
  uint8_t reserved;
  uint16_t length;
  HeaderBytes wire;
};

// gtest finds this by argument-dependent lookup, so a failing row is reported by its label instead
// of as a dump of the struct's bytes.
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.label; }

// The wire bytes are written out by hand rather than computed, so an error shared by ToBytes and
// Read cannot hide. For example, length 404 is 0x0194 and must appear as 0x01, 0x94 in the last
// two bytes.
const HeaderCase kHeaders[] = {
    {"command_request", PT_COMMAND, QVPacketHeader::kRequestVersion, 0, 0x1234,
     {0x00, 0x02, 0x02, 0x00, 0x12, 0x34}},
    {"auth_response_binary", PT_AUTH_RESPONSE, QVPacketHeader::kAnswerVersion, 0, 404,
     {0x00, 0x00, 0x00, 0x00, 0x01, 0x94}},
    {"alive_check", PT_ALIVE_CHECK, 0, 0, 0, {0x00, 0x0F, 0x00, 0x00, 0x00, 0x00}},
    {"channel_create", PT_CHANNEL_CREATE, 0, 0, 12, {0x00, 0x09, 0x00, 0x00, 0x00, 0x0C}},
    {"probe_answer", PT_PROBE_ANSWER, 0, 0, 0x0100, {0x00, 0x0E, 0x00, 0x00, 0x01, 0x00}},
    // Every field at its extreme: the byte order is visible in each.
    {"all_high", 0xABCD, 0xFF, 0x7E, 0xFFFF, {0xAB, 0xCD, 0xFF, 0x7E, 0xFF, 0xFF}},
};

class PacketHeaderBytes : public testing::TestWithParam<HeaderCase> {};

TEST_P(PacketHeaderBytes, WritesAndReadsBigEndian) {
  const HeaderCase& c = GetParam();
  QVPacketHeader header;
  header.Type = c.type;
  header.Version = c.version;
  header.Reserved = c.reserved;
  header.Length = c.length;
  EXPECT_EQ(header.ToBytes(), c.wire);

  // Read leaves nothing behind of a previous header.
  QVPacketHeader read{0x5555, 0x55, 0x55, 0x5555};
  // ASSERT rather than EXPECT, because the field checks below mean nothing if Read failed.
  ASSERT_TRUE(QVPacketHeader::Read(c.wire.data(), c.wire.size(), &read));
  EXPECT_EQ(read.Type, c.type);
  EXPECT_EQ(read.Version, c.version);
  EXPECT_EQ(read.Reserved, c.reserved);
  EXPECT_EQ(read.Length, c.length);
}

// The label also becomes the test name's suffix, so labels must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Wire, PacketHeaderBytes, testing::ValuesIn(kHeaders),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(QVPacketHeaderTest, ReadNeedsSixBytes) {
  const uint8_t wire[] = {0x00, 0x02, 0x02, 0x00, 0x00};
  QVPacketHeader header{7, 7, 7, 7};
  EXPECT_FALSE(QVPacketHeader::Read(wire, sizeof(wire), &header));
  EXPECT_FALSE(QVPacketHeader::Read(nullptr, 6, &header));
  // The sevens set above must survive both refusals, the 5-byte input and the null pointer: a
  // failed Read does not write to the header.
  EXPECT_EQ(header.Type, 7);
  EXPECT_EQ(header.Length, 7);
}

TEST(QVPacketHeaderTest, ComposeFramesPayloadAndRefusesWhatLengthCannotHold) {
  const std::string payload = "<QVMsg version=\"1.0\"/>";
  std::vector<uint8_t> message;
  ASSERT_TRUE(QVPacketHeader::Compose(PT_COMMAND, QVPacketHeader::kRequestVersion,
                                      payload.data(), payload.size(), &message));
  // The payload is 22 characters, so the length is 0x0016 and the high byte can be a literal 0x00.
  // A payload of 256 bytes or more would need both length bytes computed here.
  std::vector<uint8_t> expected = {0x00, 0x02, 0x02, 0x00, 0x00,
                                   static_cast<uint8_t>(payload.size())};
  expected.insert(expected.end(), payload.begin(), payload.end());
  EXPECT_EQ(message, expected);

  // Empty payload: the 6 bytes alone.
  ASSERT_TRUE(QVPacketHeader::Compose(PT_ALIVE_ANSWER, 0, nullptr, 0, &message));
  EXPECT_EQ(message, (std::vector<uint8_t>{0x00, 0x10, 0x00, 0x00, 0x00, 0x00}));

  // The largest payload frames with Length 0xFFFF; one byte more is refused
  // rather than sent with a wrapped Length of 0.
  std::vector<uint8_t> big(QVPacketHeader::kMaxPayloadLength + 1, 'x');
  ASSERT_TRUE(QVPacketHeader::Compose(PT_COMMAND, 2, big.data(), big.size() - 1, &message));
  EXPECT_EQ(message.size(), QVPacketHeader::kMaxMessageLength);
  EXPECT_EQ(message[4], 0xFF);
  EXPECT_EQ(message[5], 0xFF);
  std::vector<uint8_t> untouched = {1, 2, 3};
  // The full vector is one byte past the limit. The output must keep its old contents, so a caller
  // never finds a half-built message there.
  EXPECT_FALSE(QVPacketHeader::Compose(PT_COMMAND, 2, big.data(), big.size(), &untouched));
  EXPECT_EQ(untouched, (std::vector<uint8_t>{1, 2, 3}));
}

TEST(QVPacketHeaderTest, ForPayloadRefusesOverlongLengths) {
  QVPacketHeader header{9, 9, 9, 9};
  // A data packet's Length covers its 4-byte ticket and exchange id as well.
  EXPECT_FALSE(QVPacketHeader::ForPayload(PT_DATA, 0, 65532 + 4, &header));
  EXPECT_EQ(header.Type, 9);
  // 65531 + 4 is 65535, the largest value 16 bits hold, whereas 65532 + 4 is 65536 and was refused
  // above with the header left at its nines.
  ASSERT_TRUE(QVPacketHeader::ForPayload(PT_DATA, 0, 65531 + 4, &header));
  EXPECT_EQ(header.ToBytes(), (HeaderBytes{0x00, 0x08, 0x00, 0x00, 0xFF, 0xFF}));
}

TEST(QVPacketHeaderTest, SplitTakesWholeMessagesOnly) {
  std::vector<uint8_t> stream;
  std::vector<uint8_t> message;
  ASSERT_TRUE(QVPacketHeader::Compose(PT_COMMAND, 2, "abc", 3, &message));
  stream.insert(stream.end(), message.begin(), message.end());
  ASSERT_TRUE(QVPacketHeader::Compose(PT_ALIVE_CHECK, 0, nullptr, 0, &message));
  stream.insert(stream.end(), message.begin(), message.end());
  ASSERT_TRUE(QVPacketHeader::Compose(PT_JOB, 2, "de", 2, &message));
  stream.insert(stream.end(), message.begin(), message.end());

  QVPacketHeader header;
  const uint8_t* payload = nullptr;
  size_t offset = 0;
  size_t used = QVPacketHeader::Split(stream.data(), stream.size(), &header, &payload);
  // 6 header bytes plus the 3 of "abc". The returned count is how far the caller must advance to
  // reach the next message.
  ASSERT_EQ(used, 9u);
  EXPECT_EQ(header.Type, PT_COMMAND);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(payload), header.Length), "abc");
  offset += used;
  used = QVPacketHeader::Split(stream.data() + offset, stream.size() - offset, &header, &payload);
  ASSERT_EQ(used, 6u);
  EXPECT_EQ(header.Type, PT_ALIVE_CHECK);
  // With a Length of 0 the payload pointer is reset to null, so it does not keep pointing at the
  // previous message's "abc".
  EXPECT_EQ(payload, nullptr);
  offset += used;

  // Every cut short of the last message's end yields nothing and changes nothing.
  for (size_t cut = offset; cut < stream.size(); ++cut) {
    // The stream holds 9 + 6 + 8 = 23 bytes, so cut runs from 15 to 22 and offers Split 0 to 7
    // bytes of the 8-byte message. That covers no bytes at all, a partial header, a bare header
    // and a partial payload.
    QVPacketHeader before = header;
    EXPECT_EQ(QVPacketHeader::Split(stream.data() + offset, cut - offset, &header, &payload), 0u)
        << "cut at " << cut;
    EXPECT_EQ(header.Type, before.Type);
  }
  used = QVPacketHeader::Split(stream.data() + offset, stream.size() - offset, &header, &payload);
  ASSERT_EQ(used, 8u);
  EXPECT_EQ(header.Type, PT_JOB);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(payload), header.Length), "de");
}

TEST(QVPacketHeaderTest, CommandReceiverTakesOnlyItsTypes) {
  std::vector<uint32_t> accepted;
  // The counter is wider than the type it covers: a uint16_t would wrap from 0xFFFF to 0 and the
  // loop would not end.
  for (uint32_t type = 0; type <= 0xFFFF; ++type) {
    if (QVIsCommandReceiverType(static_cast<uint16_t>(type))) accepted.push_back(type);
  }
  EXPECT_EQ(accepted, (std::vector<uint32_t>{PT_COMMAND, PT_COMMAND_ASYNC, PT_ASYNC_RETURN,
                                             PT_DELIVER, PT_JOB}));
}

}  // namespace
