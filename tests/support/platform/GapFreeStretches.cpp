/*
 * Finds the longest run of sound between gaps in one pass, keeping only counters and no samples.
 * Push closes a stretch once the quiet run reaches the gap length, and Longest compares the best
 * closed stretch with the one still open.
 */
#include "support/platform/GapFreeStretches.h"

#include <algorithm>
#include <cmath>

namespace qvtest {

// A gap length of 0 is raised to 1, because quiet_run_ is at least 1 when Push compares it.
GapFreeStretches::GapFreeStretches(float quiet, size_t minGap)
    : quiet_(quiet), min_gap_(std::max<size_t>(minGap, 1)) {}

void GapFreeStretches::Push(float magnitude) {
  if (std::fabs(magnitude) <= quiet_) {
    ++quiet_run_;
    // Testing for equality closes a stretch once per gap. With a gap of 3, sound at 0 to 4 and
    // quiet at 5 to 7, pushed_ is 7 at the third quiet sample, so the size is 7 + 1 - 3 - 0 = 5.
    if (!in_gap_ && quiet_run_ == min_gap_) {
      // The stretch under way ends where this quiet run began.
      const SoundStretch ended{start_, pushed_ + 1 - min_gap_ - start_};
      if (ended.size > longest_.size) longest_ = ended;
      in_gap_ = true;
    }
  } else {
    if (in_gap_) {
      start_ = pushed_;
      in_gap_ = false;
    }
    quiet_run_ = 0;
  }
  ++pushed_;
}

void GapFreeStretches::PushSilence(size_t count) {
  for (size_t i = 0; i < count; ++i) Push(0.0f);
}

SoundStretch GapFreeStretches::Longest() const {
  if (in_gap_) return longest_;
  const SoundStretch open{start_, pushed_ - quiet_run_ - start_};
  return open.size > longest_.size ? open : longest_;
}

SoundStretch LongestStretchWithoutGap(const std::vector<float>& samples, float quiet, size_t minGap) {
  GapFreeStretches stretches(quiet, minGap);
  for (float sample : samples) stretches.Push(sample);
  return stretches.Longest();
}

std::vector<float> SamplesOf(const std::vector<float>& samples, SoundStretch stretch, size_t skip) {
  const size_t end = std::min(samples.size(), stretch.begin + stretch.size);
  const size_t from = stretch.begin + skip;
  if (from >= end) return {};
  return std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(from),
                            samples.begin() + static_cast<std::ptrdiff_t>(end));
}

}  // namespace qvtest
