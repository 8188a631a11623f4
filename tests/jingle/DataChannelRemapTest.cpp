/*
 * Checks that a stream of framed messages is split back into payloads for the handler registered
 * under each frame's id, however the stream is cut. Frame builds the bytes, Feed passes them on in
 * pieces, and the recording handlers append to one shared list, so order across ids is checked
 * too. Handlers are registered before any bytes are fed. The later tests cover empty frames, ids
 * without a handler, wrong sync bytes and lengths too large to hold.
 */
#include "jingle/DataChannelRemap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/Logging.h"
#include "support/kit/LogCapture.h"

namespace qvtest {
namespace {

using qvjingle::DataChannelRemap;

struct Delivery {
  int id;
  std::string payload;
  bool operator==(const Delivery& o) const { return id == o.id && payload == o.payload; }
};

class RecordingHandler : public qvjingle::QVJingleCallBackAdapt {
 public:
  RecordingHandler(int id, std::vector<Delivery>* out) : id_(id), out_(out) {}
  // Copies the bytes at once, so the record does not depend on the buffer after the call.
  void Callback() override { out_->push_back({id_, std::string(m_pData, static_cast<size_t>(m_Length))}); }

 private:
  int id_;
  std::vector<Delivery>* out_;
};

// The 8-byte header is two sync bytes, the id, a zero byte and a 4-byte length that counts the
// payload only. The length is copied in host byte order.
std::string Frame(int id, const std::string& payload, bool good_sync = true) {
  std::string f(8, '\0');
  f[0] = static_cast<char>(good_sync ? 0xAA : 0x12);
  f[1] = static_cast<char>(good_sync ? 0x55 : 0x34);
  f[2] = static_cast<char>(id);
  const uint32_t n = static_cast<uint32_t>(payload.size());
  std::memcpy(&f[4], &n, 4);
  return f + payload;
}

// Feeds |stream| cut at |cuts| (ascending offsets).
void Feed(DataChannelRemap* remap, const std::string& stream, const std::vector<size_t>& cuts) {
  size_t from = 0;
  for (size_t cut : cuts) {
    remap->Consume(stream.data() + from, cut - from);
    from = cut;
  }
  // Sends what is left after the last cut, or the whole stream when there are no cuts. A cut at
  // the very end leaves no empty piece to send.
  if (from < stream.size()) remap->Consume(stream.data() + from, stream.size() - from);
}

class RemapTest : public ::testing::Test {
 protected:
  RemapTest() {
    remap_.RegisterSubChannel(3, &h3_);
    remap_.RegisterSubChannel(4, &h4_);
  }
  // Members are destroyed in reverse order, so remap_ goes before the handlers it points to, and
  // they go before the list they write to.
  std::vector<Delivery> got_;
  RecordingHandler h3_{3, &got_};
  RecordingHandler h4_{4, &got_};
  DataChannelRemap remap_;
};

TEST_F(RemapTest, OneFrameGoesToItsHandler) {
  // The length is given because the literal contains zero bytes, which would otherwise end the
  // string early.
  const std::string bytes("\xAA\x55\x03\x00\x02\x00\x00\x00hi", 10);
  remap_.m_pData = bytes.data();
  remap_.m_Length = static_cast<int32_t>(bytes.size());
  remap_.Callback();
  EXPECT_EQ(got_, (std::vector<Delivery>{{3, "hi"}}));
}

TEST_F(RemapTest, DeliveryDoesNotDependOnTheCut) {
  const std::string payload = "payload-of-twenty-by";
  const std::string stream = Frame(3, payload) + Frame(4, "next");
  // The first frame takes 28 bytes: these cuts fall in its sync, before and inside its length, and
  // at the end of its header. The loop below adds each offset within the payload, 9 to 27.
  std::vector<std::vector<size_t>> cuts = {{1}, {3}, {7}, {8}};
  for (size_t p = 9; p < 8 + payload.size(); ++p) cuts.push_back({p});
  cuts.push_back({1, 3, 7, 8, 9, 27, 28, 29, 31});
  for (const auto& cut : cuts) {
    got_.clear();
    DataChannelRemap remap;
    remap.RegisterSubChannel(3, &h3_);
    remap.RegisterSubChannel(4, &h4_);
    Feed(&remap, stream, cut);
    EXPECT_EQ(got_, (std::vector<Delivery>{{3, payload}, {4, "next"}})) << "cut at " << cut[0];
  }
}

TEST_F(RemapTest, ThreeFramesInOnePieceInOrder) {
  Feed(&remap_, Frame(3, "one") + Frame(4, "two") + Frame(3, "three"), {});
  EXPECT_EQ(got_, (std::vector<Delivery>{{3, "one"}, {4, "two"}, {3, "three"}}));
}

TEST_F(RemapTest, AnEmptyFrameEndingAPieceComesWithTheNextPiece) {
  const std::string first = Frame(3, "a") + Frame(4, "");
  remap_.Consume(first.data(), first.size());
  // The empty frame's header is complete but ends the piece, so its delivery waits for the next
  // Consume and still comes ahead of b.
  EXPECT_EQ(got_, (std::vector<Delivery>{{3, "a"}}));
  const std::string second = Frame(3, "b");
  remap_.Consume(second.data(), second.size());
  EXPECT_EQ(got_, (std::vector<Delivery>{{3, "a"}, {4, ""}, {3, "b"}}));
}

TEST_F(RemapTest, AnIdWithoutHandlerFillsItsBufferThenDropsWithTheLog) {
  LogCapture capture(talk_base::LS_ERROR);
  const std::string chunk(10000, 'q');
  // The payloads add up to 40000 bytes, more than the buffer holds. It fills exactly to kCapacity
  // without the headers, and the rest is dropped.
  for (int i = 0; i < 4; ++i) Feed(&remap_, Frame(9, chunk), {});
  qvjingle::SubChannelBuffer* buffer = remap_.GetBuffer(9);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->filled(), qvjingle::SubChannelBuffer::kCapacity);
  EXPECT_EQ(buffer->Contents(), std::vector<char>(qvjingle::SubChannelBuffer::kCapacity, 'q'));
  EXPECT_EQ(capture.Count("Jingle Domain : Channel buffer overflow"), 1);
  EXPECT_TRUE(got_.empty());
}

TEST_F(RemapTest, WrongSyncIsLoggedAndStillDispatched) {
  LogCapture capture(talk_base::LS_ERROR);
  Feed(&remap_, Frame(3, "odd", false) + Frame(4, "ok"), {5});
  EXPECT_EQ(got_, (std::vector<Delivery>{{3, "odd"}, {4, "ok"}}));
  EXPECT_EQ(capture.Count("channel resolve header error"), 1);
}

TEST_F(RemapTest, AFrameTooLongToHoldIsSkippedWholeWhereverItFalls) {
  const std::string big = Frame(3, std::string(40000, 'x'));
  const std::string stream = Frame(4, "before") + big + Frame(4, "after");
  const size_t start = Frame(4, "before").size();
  // These offsets split the long frame before its length, after its header, at several depths of
  // its payload, one byte before its end and exactly at its end. The error must be logged once per
  // frame, not once per piece.
  std::vector<std::vector<size_t>> cuts = {{}, {start + 4}, {start + 8}, {start + 100}, {start + 32770},
                                           {start + 39000, start + 40007}, {start + 40008}};
  for (const auto& cut : cuts) {
    LogCapture capture(talk_base::LS_ERROR);
    got_.clear();
    DataChannelRemap remap;
    remap.RegisterSubChannel(3, &h3_);
    remap.RegisterSubChannel(4, &h4_);
    Feed(&remap, stream, cut);
    EXPECT_EQ(got_, (std::vector<Delivery>{{4, "before"}, {4, "after"}}));
    EXPECT_EQ(capture.Count("channel buffer overflow"), 1);
  }
}

TEST_F(RemapTest, ALengthThatWrapsIn32BitsIsSkippedNotCopied) {
  std::string header = Frame(3, "");
  const uint32_t huge = 0xFFFFFFFC;  // 8 + huge wraps to 4 in 32 bits
  std::memcpy(&header[4], &huge, 4);
  // The cut at 3 makes the length arrive with the second piece. The 100 bytes after the header
  // count as part of the skipped payload, so handler 3 gets nothing.
  Feed(&remap_, header + std::string(100, 'y'), {3});
  EXPECT_TRUE(got_.empty());
}

}  // namespace
}  // namespace qvtest
