/*
 * Checks the parts that QVStream implements itself: reference counting, the stored timeouts and
 * the conversion of a seconds and microseconds pair to milliseconds. A new stream has count 0,
 * AddRef raises it, and the Release that brings it back to 0 deletes the object. Streams that go
 * through Release are therefore made with new, while the bare one on the stack is never
 * referenced.
 */
#include "domain/QVStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <thread>
#include <vector>

#include "support/kit/ScriptedStream.h"

namespace {

using talk_base::SR_ERROR;
using talk_base::StreamResult;

// Overrides only what QVStream leaves pure, to see the base's own answers.
class BareStream : public QVStream {
 public:
  talk_base::StreamState GetState() const override { return talk_base::SS_OPEN; }
  StreamResult Read(void*, size_t, size_t*, int*) override { return SR_ERROR; }
  StreamResult Write(const void*, size_t, size_t*, int*) override { return SR_ERROR; }
  void Close() override {}
  StreamResult ReadWithTimeout(void*, size_t, size_t*, int*, int, int) override {
    return SR_ERROR;
  }
  StreamResult WriteWithTimeout(const void*, size_t, size_t*, int*, int, int) override {
    return SR_ERROR;
  }
  StreamResult ReadAll(void*, size_t, size_t*, int*, int, int, int) override { return SR_ERROR; }
  StreamResult WriteAll(const void*, size_t, size_t*, int*) override { return SR_ERROR; }
};

TEST(QVStreamTest, BaseDefaults) {
  BareStream stream;
  EXPECT_EQ(stream.GetRefCount(), 0);
  EXPECT_FALSE(stream.HoldOn());
  stream.Continue();
  stream.WakeUp();
  EXPECT_EQ(stream.GetReadTimeout(), 0);
  EXPECT_EQ(stream.GetWriteTimeout(), 0);
  stream.SetTimeout(7);
  EXPECT_EQ(stream.GetReadTimeout(), 7);
  EXPECT_EQ(stream.GetWriteTimeout(), 7);
}

TEST(QVStreamTest, SecondReleaseOfTwoReferencesDeletes) {
  bool destroyed = false;
  auto* stream = new qvtest::ScriptedStream;
  stream->SetOnDestroyed([&] { destroyed = true; });
  EXPECT_EQ(stream->AddRef(), 1);
  EXPECT_EQ(stream->AddRef(), 2);
  stream->Release();
  EXPECT_FALSE(destroyed);
  // The object is still alive here, so the count can be read; after the next Release it can't.
  EXPECT_EQ(stream->GetRefCount(), 1);
  stream->Release();
  EXPECT_TRUE(destroyed);
}

// References taken on several threads at once: the count never loses a step, and
// only the last Release frees the stream.
TEST(QVStreamTest, ReferencesFromManyThreadsFreeTheStreamOnce) {
  std::atomic<int> destroyed{0};
  auto* stream = new qvtest::ScriptedStream;
  stream->SetOnDestroyed([&] { ++destroyed; });
  // Without this reference a holder's Release could bring the count to 0 and delete the stream
  // while the other threads still use it.
  stream->AddRef();  // the owner's
  std::vector<std::thread> holders;
  for (int t = 0; t < 4; ++t) {
    holders.emplace_back([stream] {
      for (int i = 0; i < 1000; ++i) {
        stream->AddRef();
        stream->Release();
      }
    });
  }
  // After the joins the 4 × 1000 pairs have cancelled out, leaving the owner's 1.
  for (std::thread& holder : holders) holder.join();
  EXPECT_EQ(destroyed.load(), 0);
  EXPECT_EQ(stream->GetRefCount(), 1);
  stream->Release();
  EXPECT_EQ(destroyed.load(), 1);
}

struct TimeoutCase {
  int seconds;
  int microseconds;
  int64_t expected_ms;
};

class TimeoutToMillisTest : public ::testing::TestWithParam<TimeoutCase> {};

TEST_P(TimeoutToMillisTest, FollowsTheStreamRules) {
  const TimeoutCase& c = GetParam();
  // The third argument is the default, used when both parts are 0; 4321 differs from the other
  // expected results, so a row can't get it by accident.
  EXPECT_EQ(QVStream::TimeoutToMillis(c.seconds, c.microseconds, 4321), c.expected_ms);
}

// A row is worked out as seconds × 1000 plus the microseconds in milliseconds, so {1, 500000}
// gives 1000 + 500 = 1500. INT_MAX seconds would pass the int range once multiplied, hence the
// cap.
INSTANTIATE_TEST_SUITE_P(
    Pairs, TimeoutToMillisTest,
    ::testing::Values(TimeoutCase{0, 0, 4321},               // the stream's default
                      TimeoutCase{-1, 0, -1},                // no limit
                      TimeoutCase{-3, 500000, -1},           // negative seconds win
                      TimeoutCase{0, 100000, 100},           // 100 ms
                      TimeoutCase{0, 1, 1},                  // rounded up, never 0
                      TimeoutCase{1, 500000, 1500},          //
                      TimeoutCase{10, 0, 10000},             //
                      TimeoutCase{0, -5, 0},                 // negative micros count as 0
                      TimeoutCase{INT_MAX, 999999, INT_MAX}  // capped
                      ));

}  // namespace
