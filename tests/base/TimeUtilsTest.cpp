/*
 * Checks the millisecond and microsecond clocks, the 32-bit time arithmetic and the computing of
 * deadlines. A 32-bit millisecond time wraps to 0 after about 49.7 days, so times are compared
 * through their signed difference and not by a plain less-than. The tests show that this holds
 * across the wrap and that a deadline is rounded up.
 */
#include "base/TimeUtils.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cstdint>
#include <ostream>

namespace talk_base {
namespace {

TEST(TimeUtilsTest, ClocksAreMonotonicAndAgree) {
  int64_t ms0 = TimeMillis();
  int64_t us0 = TimeMicros();
  uint32_t t0 = Time();
  int64_t ms1 = TimeMillis();
  int64_t us1 = TimeMicros();
  uint32_t t1 = Time();
  EXPECT_LE(ms0, ms1);
  EXPECT_LE(us0, us1);
  EXPECT_GE(TimeDiff(t1, t0), 0);
  // The 32-bit clock is the low half of the 64-bit one.
  EXPECT_LE(TimeDiff(t0, static_cast<uint32_t>(ms0)), 1000);
  EXPECT_LE(us0 / 1000 - ms0, 1000);
}

struct DiffCase {
  uint32_t later;
  uint32_t earlier;
  int32_t diff;
};

void PrintTo(const DiffCase& c, std::ostream* os) { *os << c.later << "_minus_" << c.earlier; }

class TimeDiffTest : public ::testing::TestWithParam<DiffCase> {};

TEST_P(TimeDiffTest, DiffAndOrderSurviveWrap) {
  const DiffCase& c = GetParam();
  EXPECT_EQ(TimeDiff(c.later, c.earlier), c.diff);
  EXPECT_EQ(TimeDiff(c.earlier, c.later), -c.diff);
  EXPECT_EQ(TimeIsLater(c.earlier, c.later), c.diff > 0);
  EXPECT_EQ(TimeIsLater(c.later, c.earlier), c.diff < 0);
}

// 0xFFFFFFF6 lies 10 steps before the wrap, so 10 minus it gives 10 + 10 = 20. The last row is the
// largest difference a signed 32-bit value can hold.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimeDiffTest,
    ::testing::Values(DiffCase{1000, 400, 600}, DiffCase{5, 5, 0},
                      DiffCase{10, 0xFFFFFFF6u, 20},  // across the wrap
                      DiffCase{0, 0xFFFFFFFFu, 1},
                      DiffCase{0x7FFFFFFFu, 0, 0x7FFFFFFF}));

TEST(TimeUtilsTest, TimeAfterGivesDeadlineInTheFuture) {
  uint32_t deadline = TimeAfter(60000);
  int32_t left = TimeUntil(deadline);
  EXPECT_GT(left, 50000);
  EXPECT_LE(left, 60001);
  EXPECT_TRUE(TimeIsLater(Time(), deadline));
  EXPECT_GE(TimeSince(Time() - 5), 5);
}

// A deadline taken in the middle of a millisecond must not count that
// millisecond as a whole one already passed.
TEST(TimeUtilsTest, DeadlinesNeverComeEarly) {
  for (int i = 0; i < 2000; ++i) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const int64_t before = static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    const int64_t deadline = TimeMillisAfter(400);
    // If now is 10.9 ms, adding 400 to the truncated 10 gives 410, which falls before the true
    // 410.9; the deadline has to be 411.
    ASSERT_GE(deadline * 1000000, before + 400 * int64_t{1000000}) << "trial " << i;
    ASSERT_LE(deadline - TimeMillis(), 401);
  }
}

}  // namespace
}  // namespace talk_base
