/*
 * Checks the store that rebuilds video frames from RTP payloads and hands them to a reader through
 * a descriptor. Each payload is data followed by a trailer saying where the data belongs; the
 * tests feed such fragments and read with NextFrame. A frame becomes readable when a fragment of a
 * newer frame arrives, so most tests feed one extra fragment to push out the frame they want. The
 * remaining tests cover the counters for lost and dropped input, the ten-slot limit, how long
 * descriptor bytes stay valid, and how a waiting reader is woken.
 */
#include "jingle/VideoFrameSlots.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "jingle/LittleEndian.h"
#include "support/BoundedCall.h"
#include "support/kit/KitTime.h"

namespace qvjingle {
namespace {

// The fields stand in wire order, so the braces in the tests read {sequence, frame id, frame
// length, stamp, offset}.
struct Trailer {
  uint32_t sequence;
  uint32_t frame_id;
  uint32_t frame_length;
  uint32_t stamp;
  uint32_t offset;
};

// One RTP payload: |data| and its trailer.
std::vector<uint8_t> Fragment(const std::string& data, const Trailer& t) {
  std::vector<uint8_t> out(data.begin(), data.end());
  out.resize(data.size() + VideoFrameSlots::kTrailerSize);
  // The pointer is taken after the resize, which may move the buffer.
  uint8_t* p = out.data() + data.size();
  WriteLE32(p, t.sequence);
  WriteLE32(p + 4, t.frame_id);
  WriteLE32(p + 8, t.frame_length);
  WriteLE32(p + 12, t.stamp);
  WriteLE32(p + 16, t.offset);
  return out;
}

void Feed(VideoFrameSlots* slots, const std::vector<uint8_t>& payload) {
  slots->OnRtpPayload(payload.data(), payload.size());
}

struct Descriptor {
  uint32_t frame_id = 0;
  int32_t length = 0;
  uint32_t stamp = 0;
  // Starts at 1 so that a check for 0 passes only if the word was really decoded.
  uint32_t zero = 1;
  const uint8_t* bytes = nullptr;
};

// Four 32-bit words are followed by a 64-bit address at offset 16. The bytes are not copied: the
// pointer leads into a slot, so a test has to compare them before its next NextFrame call.
Descriptor Decode(const uint8_t* d) {
  Descriptor out;
  out.frame_id = ReadLE32(d);
  out.length = static_cast<int32_t>(ReadLE32(d + 4));
  out.stamp = ReadLE32(d + 8);
  out.zero = ReadLE32(d + 12);
  out.bytes = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(ReadLE64(d + 16)));
  return out;
}

// Also the longest frame a slot accepts, which the case of kSmallSlot + 1 relies on.
constexpr size_t kSmallSlot = 64 * 1024;

TEST(VideoFrameSlotsTest, FrameBecomesReadableWhenTheNextBegins) {
  VideoFrameSlots slots(kSmallSlot);
  const std::string head(1000, 'h');
  const std::string tail(500, 't');
  Feed(&slots, Fragment(head, {1, 1, 1500, 777, 0}));
  // The offset 1000 continues where the head ends, and 1000 + 500 makes up the announced 1500.
  Feed(&slots, Fragment(tail, {2, 1, 1500, 777, 1000}));
  uint8_t descriptor[VideoFrameSlots::kDescriptorSize];
  // Frame 1 is not complete until frame 2 begins.
  EXPECT_EQ(slots.NextFrame(descriptor, 0), 0);
  Feed(&slots, Fragment("x", {3, 2, 10, 778, 0}));
  ASSERT_EQ(slots.NextFrame(descriptor, 0), 1500);
  const Descriptor d = Decode(descriptor);
  EXPECT_EQ(d.frame_id, 1u);
  EXPECT_EQ(d.length, 1500);
  EXPECT_EQ(d.stamp, 777u);
  EXPECT_EQ(d.zero, 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.bytes), 1500), head + tail);
  // Frame 2 is still in progress.
  EXPECT_EQ(slots.NextFrame(descriptor, 0), 0);
  EXPECT_EQ(slots.frames_completed(), 1u);
}

TEST(VideoFrameSlotsTest, OlderFragmentsChangeNothingAndGapsCountForwardOnly) {
  VideoFrameSlots slots(kSmallSlot);
  Feed(&slots, Fragment("aaaa", {5, 3, 8, 1, 0}));
  // An older frame's fragment, even one that would fit frame 3's range.
  Feed(&slots, Fragment("zzzz", {6, 2, 8, 1, 4}));
  // Sequence 6 belonged to an older frame and its data was ignored, yet the number counted as
  // received. Otherwise the gap from 5 to 9 would be three.
  Feed(&slots, Fragment("bbbb", {9, 3, 8, 1, 4}));
  EXPECT_EQ(slots.fragments_lost(), 2u);  // 7 and 8
  // A step back counts nothing and keeps the last number; the next forward gap
  // counts from it.
  Feed(&slots, Fragment("", {4, 3, 8, 1, 8}));
  // Measured from 9, not from the 4 just fed. The empty data at offset 8, the very end of the
  // frame, is allowed and changes no bytes.
  Feed(&slots, Fragment("", {13, 3, 8, 1, 8}));
  EXPECT_EQ(slots.fragments_lost(), 5u);  // + 10, 11, 12
  // A wrapped difference (a jump far ahead) counts nothing.
  Feed(&slots, Fragment("", {100000, 3, 8, 1, 8}));
  EXPECT_EQ(slots.fragments_lost(), 5u);
  // Starting frame 4 completes frame 3, whose second half must be "bbbb" and not the "zzzz" of the
  // older frame.
  Feed(&slots, Fragment("", {14, 4, 8, 1, 0}));
  uint8_t descriptor[VideoFrameSlots::kDescriptorSize];
  ASSERT_EQ(slots.NextFrame(descriptor, 0), 8);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Decode(descriptor).bytes), 8), "aaaabbbb");
}

TEST(VideoFrameSlotsTest, GapFromFiveToNineAddsThree) {
  VideoFrameSlots slots(kSmallSlot);
  Feed(&slots, Fragment("", {5, 1, 4, 0, 0}));
  Feed(&slots, Fragment("", {9, 1, 4, 0, 0}));
  // The missing numbers are 6, 7 and 8, that is 9 - 5 - 1.
  EXPECT_EQ(slots.fragments_lost(), 3u);
}

TEST(VideoFrameSlotsTest, HostileTrailersAreDropped) {
  // The kind decides which counter moves and what stays behind. kFragment counts a fragment and
  // starts no frame; kFrame counts a frame and no fragment; kFragmentOfAFrame counts a fragment,
  // but its frame has begun and will still come out.
  enum Dropped { kFragment, kFrame, kFragmentOfAFrame };
  struct Case {
    const char* what;
    std::vector<uint8_t> payload;
    Dropped dropped;
  };
  // With 3 bytes of data, offset 98 ends at 101, one past the frame's 100. Offset 0xFFFFFFFE plus
  // 3 wraps to 1 in 32 bits and would pass a check made on the sum alone.
  const std::vector<Case> cases = {
      {"payload under 20 bytes", std::vector<uint8_t>(19, 1), kFragment},
      {"empty payload", {}, kFragment},
      {"frame id 0", Fragment("abc", {1, 0, 3, 0, 0}), kFragment},
      {"offset past the frame", Fragment("abc", {1, 1, 100, 0, 101}), kFragmentOfAFrame},
      {"data past the frame's end", Fragment("abc", {1, 1, 100, 0, 98}), kFragmentOfAFrame},
      {"offset wraps", Fragment("abc", {1, 1, 100, 0, 0xFFFFFFFE}), kFragmentOfAFrame},
      {"frame longer than a slot", Fragment("abc", {1, 1, kSmallSlot + 1, 0, 0}), kFrame},
      {"empty frame", Fragment("", {1, 1, 0, 0, 0}), kFrame},
  };
  for (const Case& c : cases) {
    VideoFrameSlots slots(kSmallSlot);
    Feed(&slots, c.payload);
    EXPECT_EQ(slots.frames_dropped(), c.dropped == kFrame ? 1u : 0u) << c.what;
    EXPECT_EQ(slots.fragments_dropped(), c.dropped == kFrame ? 0u : 1u) << c.what;
    // A good frame has to get through after the bad input. Frame 6 exists only to complete frame 5
    // and stays in progress, so the last read below gives 0.
    Feed(&slots, Fragment("ok", {2, 5, 2, 0, 0}));
    Feed(&slots, Fragment("", {3, 6, 2, 0, 0}));
    uint8_t descriptor[VideoFrameSlots::kDescriptorSize];
    if (c.dropped == kFragmentOfAFrame) {
      // The frame itself was sound: it comes out without the dropped fragment's bytes.
      ASSERT_EQ(slots.NextFrame(descriptor, 0), 100) << c.what;
      // The frame keeps its announced length of 100 although none of its data was stored, and the
      // gap reads as zeros.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(Decode(descriptor).bytes), 100), std::string(100, '\0'));
    }
    ASSERT_EQ(slots.NextFrame(descriptor, 0), 2) << c.what;
    EXPECT_EQ(Decode(descriptor).frame_id, 5u) << c.what;
    EXPECT_EQ(slots.NextFrame(descriptor, 0), 0) << c.what;
  }
}

TEST(VideoFrameSlotsTest, WriterDropsFramesWhileEverySlotWaitsAndNeverBlocks) {
  VideoFrameSlots slots(kSmallSlot);
  // 15 frames complete (16 begun) with no reader: the writer returns at once each time.
  qvtest::Stopwatch watch;
  // Each fragment completes the frame before it. Ids 1 to 9 bring one byte of the announced two,
  // which does not keep them from completing.
  for (uint32_t id = 1; id <= 16; ++id) Feed(&slots, Fragment(std::to_string(id), {id, id, 2, id, 0}));
  EXPECT_LT(watch.ElapsedMs(), qvtest::kLongWaitMs);
  EXPECT_EQ(slots.frames_completed(), 10u);
  // Frames 11 to 15 find every slot waiting and are dropped. Frame 16 may or may not be counted by
  // now, hence a lower bound.
  EXPECT_GE(slots.frames_dropped(), 5u);
  // The reader gets the first ten, in order.
  uint8_t descriptor[VideoFrameSlots::kDescriptorSize];
  for (uint32_t id = 1; id <= 10; ++id) {
    ASSERT_EQ(slots.NextFrame(descriptor, 0), 2);
    EXPECT_EQ(Decode(descriptor).frame_id, id);
  }
  EXPECT_EQ(slots.NextFrame(descriptor, 0), 0);
}

TEST(VideoFrameSlotsTest, DescriptorBytesStayUntilTheNextRead) {
  VideoFrameSlots slots(kSmallSlot);
  uint32_t sequence = 1;
  Feed(&slots, Fragment("first!", {sequence++, 1, 6, 0, 0}));
  Feed(&slots, Fragment("second", {sequence++, 2, 6, 0, 0}));
  uint8_t descriptor[VideoFrameSlots::kDescriptorSize];
  ASSERT_EQ(slots.NextFrame(descriptor, 0), 6);
  const uint8_t* held = Decode(descriptor).bytes;
  // The writer goes round all ten slots; the held one is skipped, not refilled.
  for (uint32_t id = 3; id <= 30; ++id) Feed(&slots, Fragment("XXXXXX", {sequence++, id, 6, 0, 0}));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(held), 6), "first!");
  // The oldest waiting frame comes next: the writer has not overwritten it either.
  ASSERT_EQ(slots.NextFrame(descriptor, 0), 6);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Decode(descriptor).bytes), 6), "second");
}

TEST(VideoFrameSlotsTest, NextFrameWaitsForItsTimeOutOrAFrame) {
  VideoFrameSlots slots(kSmallSlot);
  uint8_t descriptor[VideoFrameSlots::kDescriptorSize];
  qvtest::Stopwatch watch;
  EXPECT_EQ(slots.NextFrame(descriptor, 100), 0);
  EXPECT_GE(watch.ElapsedMs(), 100);

  // A frame completed while the reader waits ends the wait; Close ends a wait
  // without limit. Each wakes a reader known to wait.
  {
    qvtest::BoundedCall read([&] { return slots.NextFrame(descriptor, qvtest::kLongWaitMs); });
    // Feeding only once the reader is counted as waiting makes sure the frame wakes a blocked
    // call, instead of being found ready on entry.
    EXPECT_TRUE(qvtest::WaitUntil([&] { return slots.waiting_readers() == 1; }));
    Feed(&slots, Fragment("ab", {1, 1, 2, 0, 0}));
    Feed(&slots, Fragment("cd", {2, 2, 2, 0, 0}));
    EXPECT_EQ(read.Get(), 2);
  }
  // A timeout of -1 waits without limit, so Close alone can end this call; it then returns 0, just
  // as a timeout does.
  qvtest::BoundedCall read([&] { return slots.NextFrame(descriptor, -1); });
  EXPECT_TRUE(qvtest::WaitUntil([&] { return slots.waiting_readers() == 1; }));
  slots.Close();
  EXPECT_EQ(read.Get(), 0);
  // The count has to fall back when a wait ends, or the checks for exactly one waiting reader
  // would mean nothing.
  EXPECT_EQ(slots.waiting_readers(), 0);
}

}  // namespace
}  // namespace qvjingle
