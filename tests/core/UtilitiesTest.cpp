/*
 * Checks the small helpers for picture fitting, time, CPU count and thread ids. A table of sizes
 * runs through FitSizeKeepAspect, and the fitted size it returns goes on into CenterOffsets, so
 * each row covers both steps. The remaining tests compare the helpers with the system clock and
 * the kernel's thread id.
 */
#include "core/Utilities.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

#include "support/BoundedCall.h"

namespace {

struct FitCase {
  int sw, sh, tw, th;
  int w, h;  // FitSizeKeepAspect
  int x, y;  // CenterOffsets(w, h, tw, th)
};

// GoogleTest finds this by argument lookup and prints a failing case as "3x2 into 100x100" instead
// of as raw bytes.
void PrintTo(const FitCase& c, std::ostream* os) {
  *os << c.sw << "x" << c.sh << " into " << c.tw << "x" << c.th;
}

class FitTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitTest, FitsAndCentres) {
  const FitCase& c = GetParam();
  // No row expects -1, so an output left unwritten shows up as a failure.
  int w = -1, h = -1;
  FitSizeKeepAspect(c.sw, c.sh, c.tw, c.th, &w, &h);
  EXPECT_EQ(w, c.w);
  EXPECT_EQ(h, c.h);
  int x = -1, y = -1;
  CenterOffsets(w, h, c.tw, c.th, &x, &y);
  EXPECT_EQ(x, c.x);
  EXPECT_EQ(y, c.y);
}

// Row two traced: at full width 1920 the height would be 1536, above 1080, so the height rules and
// the width is 1080 * 1280 / 1024 = 1350. The side margin is (1920 - 1350) / 2 = 285.
INSTANTIATE_TEST_SUITE_P(
    Sizes, FitTest,
    ::testing::Values(
        FitCase{1920, 1080, 1280, 1024, 1280, 720, 0, 152},   // fills the width
        FitCase{1280, 1024, 1920, 1080, 1350, 1080, 285, 0},  // too tall: fills the height
        FitCase{800, 600, 800, 600, 800, 600, 0, 0},          // equal sizes unchanged
        FitCase{640, 480, 1920, 1080, 1440, 1080, 240, 0},
        FitCase{3, 2, 100, 100, 100, 67, 0, 16},    // 66.67 rounds up; 33 / 2 truncates
        FitCase{1000, 3, 7, 100, 7, 0, 0, 50},      // 0.021 rounds down to 0
        FitCase{1, 1000000, 1000000, 3, 0, 3, 500000, 0},  // 1e12 tall saturates, then too tall
        FitCase{0, 0, 640, 480, 640, 480, 0, 0},    // zero source: the target size
        FitCase{0, 1080, 640, 480, 640, 480, 0, 0},
        FitCase{1920, 0, 640, 480, 640, 480, 0, 0}),
    [](const ::testing::TestParamInfo<FitCase>& info) {
      const FitCase& c = info.param;
      return std::to_string(c.sw) + "x" + std::to_string(c.sh) + "_into_" + std::to_string(c.tw) +
             "x" + std::to_string(c.th);
    });

TEST(CenterOffsetsTest, LargerFittedSizesGiveNegativeOffsetsTruncatedTowardZero) {
  int x = 0, y = 0;
  CenterOffsets(110, 50, 100, 50, &x, &y);
  EXPECT_EQ(x, -5);
  EXPECT_EQ(y, 0);
  // An excess of one gives -1 / 2, which truncates to 0; a floor or an arithmetic shift would give
  // -1.
  CenterOffsets(101, 50, 100, 50, &x, &y);
  EXPECT_EQ(x, 0);
  // Likewise -3 / 2 must be -1, not -2.
  CenterOffsets(100, 53, 100, 50, &x, &y);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, -1);
}

TEST(MillisecondTickTest, IsTheTimeOfDayInMillisecondsTruncatedTo32Bits) {
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const int tick = GetMillisecondTick();
  // Compared by difference, as stamps that wrap must be.
  const int32_t diff = static_cast<int32_t>(static_cast<uint32_t>(tick) - static_cast<uint32_t>(now));
  // The tick is read after the clock, so it can't be behind unless the clock is set back; ten
  // seconds leave room for a slow machine.
  EXPECT_GE(diff, 0);
  EXPECT_LT(diff, 10000);
}

TEST(CpuCountTest, AtLeastOne) { EXPECT_GE(GetCpuCount(), 1u); }

TEST(CurrentThreadHandleTest, IsTheKernelThreadIdAndDiffersBetweenThreads) {
  const unsigned long mine = GetCurrentThreadHandle();
  EXPECT_EQ(mine, static_cast<unsigned long>(syscall(SYS_gettid)));
  const unsigned long other = qvtest::BoundedCall(GetCurrentThreadHandle).Get();
  EXPECT_NE(mine, other);
}

}  // namespace
