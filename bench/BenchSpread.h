// What every benchmark prints: a figure's min, median and max over its
// repetitions, the ratio of ours to the peer the same way (or why there is none),
// the calling thread's CPU time, and the conditions of the run (the cores it may
// use, the load average when it started).
#pragma once

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <string>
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

// The cores this process may run on (its affinity, e.g. under taskset), "6,7".
inline std::string AllowedCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return "unknown";
  std::string cores;
  int count = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &set)) continue;
    if (!cores.empty()) cores += ",";
    cores += std::to_string(cpu);
    ++count;
  }
  return cores + " (" + std::to_string(count) + ")";
}

// The 1, 5 and 15 minute load averages of /proc/loadavg.
inline std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  if (!(in >> one >> five >> fifteen)) return "unknown";
  return one + " " + five + " " + fifteen;
}

// The first line of every benchmark's output, printed before any run.
inline void PrintRunConditions(const char* bench) {
  std::printf("%s: cores %s; load average at start %s\n", bench, AllowedCores().c_str(),
              LoadAverage().c_str());
  std::fflush(stdout);
}

// Ours over the peer, one ratio per interleaved repetition: "min/median/max" at
// |precision|, or "refused: <why>" when the peer failed (|refusal| not empty).
// A ratio that is not a positive finite number (a difference of runs gone
// negative under load) is refused alone: counted, never used.
inline std::string RatioText(const std::vector<double>& ratios, const std::string& refusal,
                             int precision = 2) {
  if (!refusal.empty()) return "refused: " + refusal;
  std::vector<double> kept;
  for (double r : ratios) {
    if (std::isfinite(r) && r > 0) kept.push_back(r);
  }
  if (kept.empty()) return ratios.empty() ? "refused: no repetition" : "refused: no possible ratio";
  const Spread s = SpreadOf(kept);
  char text[128];
  std::snprintf(text, sizeof(text), "%.*f/%.*f/%.*f", precision, s.min, precision, s.median,
                precision, s.max);
  std::string out = text;
  if (kept.size() < ratios.size()) {
    out += " (" + std::to_string(ratios.size() - kept.size()) + " impossible refused)";
  }
  return out;
}

}  // namespace qvbench
