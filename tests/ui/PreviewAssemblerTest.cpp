// The joiner preview's picture assembly, as a table of event sequences: pictures
// in pieces, an empty picture, the length cap, overshooting events, split pieces,
// requests in mid-picture and other tickets' events.
#include "ui/PreviewAssembler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Outcome = PreviewAssembler::Outcome;

// The assembler under test is built for kOwn; events carrying kOther stand for another request's
// data and must leave its state alone.
constexpr uint32_t kOwn = 41;
constexpr uint32_t kOther = 42;

// Builds the 8-byte length header, most significant byte first. 70000 is 0x11170, so the bytes
// come out as 00 00 00 00 00 01 11 70.
std::vector<uint8_t> Header(uint64_t length) {
  std::vector<uint8_t> bytes;
  for (int shift = 56; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(length >> shift));
  return bytes;
}

// |count| bytes counting up from |first|.
std::vector<uint8_t> Bytes(size_t count, uint8_t first) {
  std::vector<uint8_t> bytes(count);
  // Values wrap at 256, and since 7 is odd the pattern repeats only every 256 bytes. Data shifted
  // by a few bytes therefore compares unequal, and pieces built with a different |first| cannot be
  // swapped unnoticed.
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(first + i * 7);
  return bytes;
}

std::vector<uint8_t> Join(const std::vector<std::vector<uint8_t>>& parts) {
  std::vector<uint8_t> joined;
  for (const auto& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

// Copies |count| bytes starting at |from|. Nothing is checked here, so from + count must not
// exceed the size of |bytes|.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t from, size_t count) {
  return std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                              bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

// One action on the assembler. With |restart| set the table test calls Restart() and reads none of
// the other fields; otherwise it feeds |bytes| under |ticket| and compares the outcome.
struct Step {
  bool restart = false;
  uint32_t ticket = kOwn;
  std::vector<uint8_t> bytes;
  Outcome expect = Outcome::kPartial;
};

Step Event(std::vector<uint8_t> bytes, Outcome expect, uint32_t ticket = kOwn) {
  return Step{false, ticket, std::move(bytes), expect};
}
Step Restart() { return Step{true, kOwn, {}, Outcome::kPartial}; }

struct Case {
  // Becomes the suffix of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores, or GoogleTest rejects it.
  std::string name;
  std::vector<Step> steps;
  // Each picture in the order it completes.
  std::vector<std::vector<uint8_t>> pictures;
};

std::vector<Case> Cases() {
  const std::vector<uint8_t> a = Bytes(32768, 1);
  const std::vector<uint8_t> b = Bytes(32768, 2);
  const std::vector<uint8_t> c = Bytes(4464, 3);
  const std::vector<uint8_t> ten = Bytes(10, 9);
  const std::vector<uint8_t> three = Bytes(3, 5);
  const std::vector<uint8_t> header16 = Header(16);
  std::vector<Case> cases;
  // The body arrives as 32768 + 32768 + 4464 = 70000 bytes; only the event that brings the last of
  // them answers kPicture.
  cases.push_back({"Picture70000InThreePieces",
                   {Event(Header(70000), Outcome::kPartial), Event(a, Outcome::kPartial),
                    Event(b, Outcome::kPartial), Event(c, Outcome::kPicture)},
                   {Join({a, b, c})}});
  cases.push_back({"Exactly32768IsOnePiece",
                   {Event(Header(32768), Outcome::kPartial), Event(a, Outcome::kPicture)},
                   {a}});
  // A length of 0 completes on the header event itself, with no body to wait for. The expected
  // {{}} is one picture of no bytes, unlike the {} of the dropping rows, which is no picture at
  // all.
  cases.push_back({"ZeroBytesIsAnEmptyPicture", {Event(Header(0), Outcome::kPicture)}, {{}}});
  // After a refused length even a well-formed header is ignored, since the stream's position is no
  // longer trusted until a Restart().
  cases.push_back({"TwoToTheFortiethIsDroppedAndItsBodyIgnored",
                   {Event(Header(uint64_t(1) << 40), Outcome::kDropped),
                    Event(a, Outcome::kIgnored), Event(Header(3), Outcome::kIgnored)},
                   {}});
  // A length equal to the cap is accepted and stays partial after 32768 body bytes. The restart
  // abandons that picture, so the second header is read as a header and not as body.
  cases.push_back({"TheCapItselfIsTakenOneByteMoreIsNot",
                   {Event(Header(PreviewAssembler::kMaxPictureLength), Outcome::kPartial),
                    Event(a, Outcome::kPartial), Restart(),
                    Event(Header(PreviewAssembler::kMaxPictureLength + 1), Outcome::kDropped)},
                   {}});
  // 150 bytes against an announced 100 drop the whole event; the first 100 are not kept as a
  // picture. The 20 bytes that follow are ignored, and only the restart makes the next header
  // count.
  cases.push_back({"AnOvershootResetsAndTheNextRequestsPictureShows",
                   {Event(Header(100), Outcome::kPartial), Event(Bytes(150, 4), Outcome::kDropped),
                    Event(Bytes(20, 4), Outcome::kIgnored), Restart(),
                    Event(Header(3), Outcome::kPartial), Event(three, Outcome::kPicture)},
                   {three}});
  // The header takes 8 bytes, so an event of 12 overshoots it by 4. The surplus is not carried
  // over as the start of a body.
  cases.push_back({"AnOvershootingHeaderEventIsDropped",
                   {Event(Bytes(12, 1), Outcome::kDropped), Restart(),
                    Event(Header(3), Outcome::kPartial), Event(three, Outcome::kPicture)},
                   {three}});
  // Foreign events come both before the own header and in the middle of the body. Were they
  // counted there, their 8 + 3 bytes would already overrun the announced 10.
  cases.push_back({"AnotherTicketsEventsChangeNothing",
                   {Event(Header(3), Outcome::kIgnored, kOther), Event(Header(10), Outcome::kPartial),
                    Event(Header(3), Outcome::kIgnored, kOther),
                    Event(three, Outcome::kIgnored, kOther), Event(ten, Outcome::kPicture)},
                   {ten}});
  // The header comes as 3 + 5 bytes and the body as 4 + 0 + 6 + 3 + 3 = 16. The empty event in
  // between answers kPartial and adds nothing.
  cases.push_back({"SplitHeaderAndPieceAreJoined",
                   {Event(Slice(header16, 0, 3), Outcome::kPartial),
                    Event(Slice(header16, 3, 5), Outcome::kPartial),
                    Event(Slice(ten, 0, 4), Outcome::kPartial), Event({}, Outcome::kPartial),
                    Event(Slice(ten, 4, 6), Outcome::kPartial),
                    Event(three, Outcome::kPartial), Event(three, Outcome::kPicture)},
                   {Join({ten, three, three})}});
  // The restart forgets the 32768 bytes already held and the 70000 announced; otherwise the new
  // header would be taken as body.
  cases.push_back({"ARequestInMidPictureStartsAfresh",
                   {Event(Header(70000), Outcome::kPartial), Event(a, Outcome::kPartial), Restart(),
                    Event(Header(10), Outcome::kPartial), Event(ten, Outcome::kPicture)},
                   {ten}});
  // Once a picture completes, the next event is read as a header again, so a restart is needed
  // only to abandon a picture or to leave discarding.
  cases.push_back({"PicturesFollowEachOtherWithoutARequest",
                   {Event(Header(3), Outcome::kPartial), Event(three, Outcome::kPicture),
                    Event(Header(10), Outcome::kPartial), Event(ten, Outcome::kPicture)},
                   {three, ten}});
  return cases;
}

class PreviewAssemblerTable : public ::testing::TestWithParam<Case> {};

// Replays one row on a fresh assembler, checking state and buffer bounds after the steps and
// collecting the pictures to compare at the end.
TEST_P(PreviewAssemblerTable, PicturesComeOutWhole) {
  const Case& row = GetParam();
  PreviewAssembler assembler(kOwn);
  std::vector<std::vector<uint8_t>> pictures;
  for (size_t i = 0; i < row.steps.size(); ++i) {
    const Step& step = row.steps[i];
    if (step.restart) {
      assembler.Restart();
      EXPECT_EQ(assembler.state(), PreviewAssembler::kWaiting);
      continue;
    }
    const Outcome outcome = assembler.OnData(step.ticket, step.bytes.data(), step.bytes.size());
    // The casts make a failure print the outcomes as plain numbers.
    EXPECT_EQ(static_cast<int>(outcome), static_cast<int>(step.expect)) << "step " << i;
    EXPECT_LE(assembler.Buffered(), PreviewAssembler::kMaxPictureLength);
    // Taken at once, before the next step feeds the header of a following picture.
    if (outcome == Outcome::kPicture) pictures.push_back(assembler.TakePicture());
    if (outcome == Outcome::kDropped) {
      EXPECT_EQ(assembler.state(), PreviewAssembler::kDiscarding) << "step " << i;
      EXPECT_EQ(assembler.Buffered(), 0u);
    }
  }
  // An ASSERT, because the loop below indexes both lists by the same counter.
  ASSERT_EQ(pictures.size(), row.pictures.size());
  for (size_t i = 0; i < pictures.size(); ++i) {
    // Compared with == inside EXPECT_TRUE so that a mismatch reports the sizes and not the
    // contents.
    EXPECT_TRUE(pictures[i] == row.pictures[i]) << "picture " << i << ": " << pictures[i].size()
                                                << " bytes, expected " << row.pictures[i].size();
  }
}

INSTANTIATE_TEST_SUITE_P(Sequences, PreviewAssemblerTable, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(PreviewAssemblerTest, PiecesAreBoundedByTheFraming) {
  PreviewAssembler assembler(kOwn);
  const std::vector<uint8_t> header = Header(70000);
  ASSERT_EQ(assembler.OnData(kOwn, header.data(), header.size()), Outcome::kPartial);
  EXPECT_EQ(assembler.state(), PreviewAssembler::kBody);
  EXPECT_EQ(assembler.DataLen(), 70000u);
  // The buffer is sized for the next piece, not for the 70000 bytes of the whole picture.
  EXPECT_EQ(assembler.BufferLength(), PreviewAssembler::kMaxPieceLength);
  // A piece of 40000 bytes would cross into the next one.
  const std::vector<uint8_t> big = Bytes(40000, 1);
  // 40000 is less than the 70000 announced, so it is the piece's limit and not the picture's
  // length that refuses this event.
  EXPECT_EQ(assembler.OnData(kOwn, big.data(), big.size()), Outcome::kDropped);
  // Dropping again (a lost event reported by the previewer) changes nothing.
  assembler.Drop("test");
  EXPECT_EQ(assembler.state(), PreviewAssembler::kDiscarding);
}

TEST(PreviewAssemblerTest, NullBytesCountAsAnEmptyEvent) {
  PreviewAssembler assembler(kOwn);
  // The size of 8 would complete a header if it were believed; with a null pointer no byte is
  // counted and the offset stays at 0.
  EXPECT_EQ(assembler.OnData(kOwn, nullptr, 8), Outcome::kPartial);
  EXPECT_EQ(assembler.state(), PreviewAssembler::kHeader);
  EXPECT_EQ(assembler.BufferOffset(), 0u);
}

}  // namespace
