// What every benchmark prints: a figure's min, median and max over its
// repetitions, and the calling thread's CPU time.
#pragma once

#include <time.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace qvbench {

struct Spread {
  double min = 0;
  double median = 0;
  double max = 0;
};

// An even count's median is the mean of the middle two.
inline Spread SpreadOf(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  const double median = n % 2 != 0 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {values.front(), median, values.back()};
}

// The calling thread's CPU time in milliseconds.
inline double ThreadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

}  // namespace qvbench
