/*
 * Stateless arithmetic and thin wrappers over system calls. The two picture functions work as a
 * pair: a size is fitted first and then centred, and one offset is enough because a fitted size
 * matches the target on at least one side.
 */
#include "core/Utilities.h"

#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>

namespace {

// Truncation toward zero, saturated: a float outside int's range is undefined to
// convert.
int TruncateToInt(float v) {
  // As a float this constant rounds up to 2147483648, so the test already catches the first value
  // an int cannot hold.
  if (v >= 2147483647.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return static_cast<int>(v);
}

int HalfDifference(int a, int b) {
  // Subtracting in 64 bits cannot overflow; 5 and 8 give -3 / 2 = -1.
  return static_cast<int>((static_cast<int64_t>(a) - static_cast<int64_t>(b)) / 2);
}

}  // namespace

int GetMillisecondTick() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  const int64_t ms = static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
  return static_cast<int>(static_cast<uint32_t>(ms));
}

void FitSizeKeepAspect(int sw, int sh, int tw, int th, int* widthOut, int* heightOut) {
  if ((sw == tw && sh == th) || sw <= 0 || sh <= 0) {
    *widthOut = tw;
    *heightOut = th;
    return;
  }
  *widthOut = tw;
  const int h = TruncateToInt(static_cast<float>(tw) * static_cast<float>(sh) /
                                  static_cast<float>(sw) +
                              0.5f);
  *heightOut = h;
  // 1920x1080 into 1000x500 first gives height 563, so the height becomes 500 and the width 889;
  // CenterOffsets then yields x = 55.
  if (h > th) {
    *heightOut = th;
    *widthOut = TruncateToInt(static_cast<float>(sw) * static_cast<float>(th) /
                                  static_cast<float>(sh) +
                              0.5f);
  }
}

void CenterOffsets(int fw, int fh, int tw, int th, int* xOut, int* yOut) {
  if (fw == tw && fh == th) {
    *xOut = 0;
    *yOut = 0;
  } else if (fw == tw) {
    *xOut = 0;
    *yOut = HalfDifference(th, fh);
  } else {
    *xOut = HalfDifference(tw, fw);
    *yOut = 0;
  }
}

unsigned int GetCpuCount() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  if (n <= 0) n = sysconf(_SC_NPROCESSORS_CONF);
  return n > 0 ? static_cast<unsigned int>(n) : 1u;
}

unsigned long GetCurrentThreadHandle() { return static_cast<unsigned long>(syscall(SYS_gettid)); }
