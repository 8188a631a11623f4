// The channel-create request and answer: their bytes, and the reader that takes a
// request from a connection piece by piece.
#include "wire/QVLanChannelRequest.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "wire/QVLanChannelRequestReader.h"

// Named apart from the other test files' helpers (unity builds).
namespace lan_channel_request_test {

using Bytes = std::vector<uint8_t>;

const Bytes kGoldenRequest = {0x00, 0x09, 0x00, 0x00, 0x00, 0x0C, 0x05, 0x00, 0x00,
                              0x00, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
const Bytes kAccepted = {0x00, 0x0A, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00};
const Bytes kRefused = {0x00, 0x0A, 0x00, 0x00, 0x00, 0x04, 0xFF, 0xFF, 0x00, 0x00};

TEST(QVLanChannelRequestTest, GoldenBytes) {
  QVLanChannelRequest request;
  request.ChannelId = 5;
  request.ChannelType = 16;
  request.Kind = kQVChannelRequestNew;
  const auto bytes = request.ToBytes();
  EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), kGoldenRequest);
  const auto refused = QVLanChannelRequest::AnswerBytes(kQVChannelRefused);
  EXPECT_EQ(Bytes(refused.begin(), refused.end()), kRefused);
  const auto accepted = QVLanChannelRequest::AnswerBytes(kQVChannelAccepted);
  EXPECT_EQ(Bytes(accepted.begin(), accepted.end()), kAccepted);
  uint8_t answer[QVLanChannelRequest::kAnswerSize];
  std::copy(kRefused.begin(), kRefused.end(), answer);
  EXPECT_EQ(QVLanChannelRequest::AnswerStatus(answer), 0xFFFF);
}

TEST(QVLanChannelRequestTest, TheReaderTakesOneByteAtATimeAndNoMore) {
  Bytes stream = kGoldenRequest;
  stream.push_back(0xAB);  // the channel's first byte: not the reader's
  QVLanChannelRequestReader reader;
  size_t offset = 0;
  while (reader.state() == QVLanChannelRequestReader::kNeedMore) {
    ASSERT_EQ(reader.Feed(&stream[offset], 1), 1u);
    ++offset;
  }
  EXPECT_EQ(reader.state(), QVLanChannelRequestReader::kComplete);
  EXPECT_EQ(offset, QVLanChannelRequest::kSize);
  EXPECT_EQ(reader.Feed(&stream[offset], 1), 0u);
  EXPECT_EQ(reader.request().ChannelId, 5);
  EXPECT_EQ(reader.request().ChannelType, 16u);
  EXPECT_EQ(reader.request().Kind, 1u);
}

TEST(QVLanChannelRequestTest, ABadHeaderIsRefusedBeforeThePayload) {
  struct Case {
    size_t at;
    uint8_t value;
    bool refused;
  };
  const Case cases[] = {
      {2, 7, false},     // version 7 is read like 0
      {3, 1, false},     // the reserved byte is not looked at
      {5, 11, true},     // length 11
      {5, 13, true},     // length 13
      {4, 1, true},      // length 268
      {1, 8, true},      // a data packet
  };
  for (const Case& c : cases) {
    Bytes bytes = kGoldenRequest;
    bytes[c.at] = c.value;
    QVLanChannelRequestReader reader;
    const size_t taken = reader.Feed(bytes.data(), bytes.size());
    if (c.refused) {
      EXPECT_EQ(reader.state(), QVLanChannelRequestReader::kRefused) << c.at << "=" << +c.value;
      EXPECT_EQ(taken, 6u);
      EXPECT_EQ(reader.Missing(), 0u);
    } else {
      EXPECT_EQ(reader.state(), QVLanChannelRequestReader::kNeedMore);
      EXPECT_EQ(taken, 6u);  // the header first, then the payload
      EXPECT_EQ(reader.Feed(bytes.data() + 6, 12), 12u);
      EXPECT_EQ(reader.state(), QVLanChannelRequestReader::kComplete);
    }
  }
}

}  // namespace lan_channel_request_test
