/*
 * Checks both halves of the two-frame sound payload: a writer that joins two producer packets into
 * {length, frame, length, frame}, and a reader that splits such a payload again. The writer is fed
 * through Append until it reports completion, then cleared with Reset. The reader is loaded once
 * and then alternates TakeHeader and TakeFrame until NeedsPacket turns true. The table tests give
 * every case a fresh object, so no state carries over, and aim at lengths that disagree with the
 * bytes present.
 */
#include "jingle/SoundPayload.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qvjingle {
namespace {

// A producer packet: {L, 0} and the frame.
std::vector<uint8_t> Packet(const std::string& frame, int32_t announced = -1) {
  // A negative value announces the real size. Any other value goes into the length word as it is,
  // so Packet("abc", 4) claims one byte more than it carries.
  const uint32_t length = announced < 0 ? static_cast<uint32_t>(frame.size()) : static_cast<uint32_t>(announced);
  // The second header word is filled with 0xEE instead of zero. The exact comparison of the
  // payload would show these bytes if the writer copied them through.
  std::vector<uint8_t> packet = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                                 static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24),
                                 0xEE, 0xEE, 0xEE, 0xEE};
  packet.insert(packet.end(), frame.begin(), frame.end());
  return packet;
}

// Taking ints lets numbers and characters mix in one list; each is cut to its low byte.
std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

TEST(SoundPayloadTest, TwoFramesMakeOnePayload) {
  SoundPayloadWriter writer;
  auto first = Packet("abc");
  auto second = Packet("de");
  EXPECT_EQ(writer.Append(first.data(), first.size()), SoundPayloadWriter::kHeld);
  EXPECT_EQ(writer.Append(second.data(), second.size()), SoundPayloadWriter::kComplete);
  const std::vector<uint8_t> payload(writer.data(), writer.data() + writer.size());
  // The 8-byte packet headers shrink to 4-byte lengths, so the result is 4 + 3 + 4 + 2 = 13 bytes.
  EXPECT_EQ(payload, Bytes({3, 0, 0, 0, 'a', 'b', 'c', 2, 0, 0, 0, 'd', 'e'}));
  writer.Reset();
  EXPECT_EQ(writer.size(), 0u);
  EXPECT_EQ(writer.frames(), 0);
}

TEST(SoundPayloadTest, WriterRefusesWhatItCannotHold) {
  struct Case {
    const char* what;
    std::vector<uint8_t> packet;
    SoundPayloadWriter::AppendResult result;
  };
  // A packet header is 8 bytes, so 7 bytes are one short. A stored frame costs its size plus a
  // 4-byte length: kCapacity - 4 fills the buffer exactly and kCapacity - 3 is one byte over.
  // Adding a header size to 0x7FFFFFFF would overflow a signed 32-bit sum.
  const std::vector<Case> cases = {
      {"shorter than its header", Bytes({1, 0, 0, 0, 0, 0, 0}), SoundPayloadWriter::kRefused},
      {"announces more than it holds", Packet("abc", 4), SoundPayloadWriter::kRefused},
      {"announces less than it holds", Packet("abc", 2), SoundPayloadWriter::kRefused},
      {"a huge length word", Packet("abc", 0x7FFFFFFF), SoundPayloadWriter::kRefused},
      {"an empty frame", Packet(""), SoundPayloadWriter::kEmpty},
      {"larger than the buffer", Packet(std::string(SoundPayloadWriter::kCapacity - 3, 'x')),
       SoundPayloadWriter::kRefused},
      {"exactly the buffer", Packet(std::string(SoundPayloadWriter::kCapacity - 4, 'x')),
       SoundPayloadWriter::kHeld},
  };
  for (const Case& c : cases) {
    SoundPayloadWriter writer;
    EXPECT_EQ(writer.Append(c.packet.data(), c.packet.size()), c.result) << c.what;
    // This covers kEmpty as well: an empty frame leaves not even a length word behind.
    if (c.result != SoundPayloadWriter::kHeld) {
      EXPECT_EQ(writer.size(), 0u) << c.what;
    }
  }

  // A second frame that does not fit leaves the first in place.
  SoundPayloadWriter writer;
  // The frames need 1004 and 604 bytes with their lengths. The first is held, but the sum of 1608
  // is more than the buffer takes.
  auto first = Packet(std::string(1000, 'a'));
  auto second = Packet(std::string(600, 'b'));
  ASSERT_EQ(writer.Append(first.data(), first.size()), SoundPayloadWriter::kHeld);
  EXPECT_EQ(writer.Append(second.data(), second.size()), SoundPayloadWriter::kRefused);
  EXPECT_EQ(writer.size(), 1004u);
  EXPECT_EQ(writer.frames(), 1);
}

TEST(SoundPayloadTest, ReaderHandsOutHeadersAndFrames) {
  SoundPayloadReader reader;
  EXPECT_TRUE(reader.NeedsPacket());
  const auto payload = Bytes({3, 0, 0, 0, 'a', 'b', 'c', 2, 0, 0, 0, 'd', 'e'});
  ASSERT_TRUE(reader.Load(payload.data(), payload.size()));
  uint8_t header[8];
  uint8_t frame[16] = {};
  // The payload stores 4 bytes of length per frame, while the reader hands out an 8-byte header
  // whose second word is zero.
  reader.TakeHeader(header);
  EXPECT_EQ(std::vector<uint8_t>(header, header + 8), Bytes({3, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(reader.TakeFrame(frame, sizeof(frame)), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(frame), 3), "abc");
  // The second frame is still unread, so the loaded payload must not be replaced yet.
  EXPECT_FALSE(reader.NeedsPacket());
  reader.TakeHeader(header);
  EXPECT_EQ(std::vector<uint8_t>(header, header + 8), Bytes({2, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(reader.TakeFrame(frame, sizeof(frame)), 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(frame), 2), "de");
  EXPECT_TRUE(reader.NeedsPacket());
  // A frame read without a header gives nothing.
  EXPECT_EQ(reader.TakeFrame(frame, sizeof(frame)), 0);
}

TEST(SoundPayloadTest, ReaderSkipsAnUnreadFrameAndDropsOneTooLong) {
  SoundPayloadReader reader;
  const auto payload = Bytes({3, 0, 0, 0, 'a', 'b', 'c', 2, 0, 0, 0, 'd', 'e'});
  ASSERT_TRUE(reader.Load(payload.data(), payload.size()));
  uint8_t header[8];
  uint8_t frame[16] = {};
  reader.TakeHeader(header);
  // The first frame is not read: the next header is the second's.
  reader.TakeHeader(header);
  EXPECT_EQ(header[0], 2);
  // Asked for less than the frame: dropped.
  EXPECT_EQ(reader.TakeFrame(frame, 1), -1);
  EXPECT_EQ(reader.TakeFrame(frame, sizeof(frame)), 0);
  EXPECT_TRUE(reader.NeedsPacket());
  // The buffer still holds the 2 of the last header, so the zeros prove that a drained reader
  // writes the whole header.
  reader.TakeHeader(header);
  EXPECT_EQ(std::vector<uint8_t>(header, header + 8), Bytes({0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(SoundPayloadTest, ReaderRefusesFramesBeyondThePayload) {
  struct Case {
    const char* what;
    std::vector<uint8_t> payload;
    bool ok;
  };
  // The second length sits at 4 + L1, so L1 has to be checked before L2 is read. With L1 =
  // 0xFFFFFFFF a 32-bit sum 4 + L1 wraps to 3 and would seem to fit. Empty frames are valid here,
  // and bytes after the second frame are ignored.
  const std::vector<Case> cases = {
      {"empty", {}, false},
      {"under 4 bytes", Bytes({1, 0, 0}), false},
      {"L1 past the end", Bytes({9, 0, 0, 0, 'a', 'b'}), false},
      {"L1 huge", Bytes({0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b', 0, 0, 0, 0}), false},
      {"no second length", Bytes({1, 0, 0, 0, 'a'}), false},
      {"second length cut", Bytes({1, 0, 0, 0, 'a', 1, 0}), false},
      {"L2 past the end", Bytes({1, 0, 0, 0, 'a', 5, 0, 0, 0, 'b'}), false},
      {"L2 huge", Bytes({1, 0, 0, 0, 'a', 0xFF, 0xFF, 0xFF, 0xFF}), false},
      {"two empty frames", Bytes({0, 0, 0, 0, 0, 0, 0, 0}), true},
      {"trailing bytes", Bytes({1, 0, 0, 0, 'a', 1, 0, 0, 0, 'b', 'z'}), true},
  };
  for (const Case& c : cases) {
    SoundPayloadReader reader;
    EXPECT_EQ(reader.Load(c.payload.data(), c.payload.size()), c.ok) << c.what;
    // A refused payload leaves the reader asking for a packet, while an accepted one counts as
    // loaded even when both its frames are empty.
    EXPECT_EQ(reader.NeedsPacket(), !c.ok) << c.what;
  }
  // All zeros would parse as two empty frames with trailing bytes, as in the accepted cases above,
  // so the size alone is the ground for refusal.
  std::vector<uint8_t> large(SoundPayloadReader::kCapacity + 1, 0);
  SoundPayloadReader reader;
  EXPECT_FALSE(reader.Load(large.data(), large.size()));
}

}  // namespace
}  // namespace qvjingle
