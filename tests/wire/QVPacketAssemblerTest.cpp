#include "wire/QVPacketAssembler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace packet_assembler_test {

using Bytes = std::vector<uint8_t>;

// Feeds |stream| in pieces of |piece| bytes and collects the whole messages.
std::vector<Bytes> Assemble(QVPacketAssembler* assembler, const Bytes& stream, size_t piece) {
  std::vector<Bytes> messages;
  size_t offset = 0;
  while (offset < stream.size()) {
    const size_t offered = std::min(piece, stream.size() - offset);
    size_t used = 0;
    while (used < offered) {
      used += assembler->Feed(stream.data() + offset + used, offered - used);
      if (assembler->HasMessage()) messages.push_back(assembler->TakeMessage());
    }
    offset += offered;
  }
  return messages;
}

const Bytes kAlive = {0x00, 0x0F, 0x00, 0x00, 0x00, 0x00};
const Bytes kCommand = {0x00, 0x03, 0x02, 0x00, 0x00, 0x03, 'a', 'b', 'c'};
// A type nobody takes, whose payload looks like an alive check: taken whole, so the
// next message is read in step.
const Bytes kUnknown = {0x00, 0x63, 0x00, 0x00, 0x00, 0x06, 0x00, 0x0F, 0x00, 0x00, 0x00, 0x00};

class PacketAssemblerPieces : public testing::TestWithParam<size_t> {};

TEST_P(PacketAssemblerPieces, MessagesComeOutWholeAndInStepWhateverThePieces) {
  Bytes stream;
  for (const Bytes* message : {&kCommand, &kUnknown, &kAlive, &kCommand}) {
    stream.insert(stream.end(), message->begin(), message->end());
  }
  QVPacketAssembler assembler;
  const std::vector<Bytes> messages = Assemble(&assembler, stream, GetParam());
  EXPECT_EQ(messages, (std::vector<Bytes>{kCommand, kUnknown, kAlive, kCommand}));
  EXPECT_FALSE(assembler.InMessage());
  EXPECT_EQ(assembler.Buffered(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Pieces, PacketAssemblerPieces, testing::Values(1, 2, 5, 6, 7, 64));

TEST(PacketAssemblerTest, TakesNothingWhileAWholeMessageWaitsAndBoundsTheLength) {
  QVPacketAssembler assembler;
  Bytes two = kAlive;
  two.insert(two.end(), kAlive.begin(), kAlive.end());
  EXPECT_EQ(assembler.Feed(two.data(), two.size()), 6u);
  EXPECT_EQ(assembler.Feed(two.data() + 6, 6), 0u);
  EXPECT_EQ(assembler.TakeMessage(), kAlive);
  EXPECT_TRUE(assembler.TakeMessage().empty());

  // The largest message the 16-bit length allows, then the next header.
  Bytes largest(QVPacketHeader::kMaxMessageLength, 0x5A);
  largest[0] = 0x00;
  largest[1] = 0x08;
  largest[4] = 0xFF;
  largest[5] = 0xFF;
  largest.insert(largest.end(), kAlive.begin(), kAlive.end());
  const std::vector<Bytes> messages = Assemble(&assembler, largest, 4096);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].size(), QVPacketHeader::kMaxMessageLength);
  EXPECT_EQ(messages[1], kAlive);

  // A message cut short stays in progress until Reset.
  EXPECT_EQ(assembler.Feed(kCommand.data(), 7), 7u);
  EXPECT_TRUE(assembler.InMessage());
  EXPECT_EQ(assembler.Buffered(), 7u);
  assembler.Reset();
  EXPECT_FALSE(assembler.InMessage());
  EXPECT_EQ(Assemble(&assembler, kCommand, 3), std::vector<Bytes>{kCommand});
}

}  // namespace packet_assembler_test
