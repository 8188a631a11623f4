// The longest stretch of a sound without a gap, where a tone check measures. A
// sound path that falls behind on a loaded machine drops what it cannot carry:
// the sender puts silence in place of the packets it dropped, a device that ran
// dry plays silence, a capture has holes. A tone measured across such a gap reads
// wrong (its power falls, or the silence's noise sets its frequency), so a check
// measures on the longest stretch between gaps and fails when that stretch is
// shorter than its window.
//
// A gap is a run of at least |minGap| samples whose magnitude stays at or below
// |quiet|: choose |quiet| far below the tone's amplitude and |minGap| longer than
// the tone ever stays that close to zero (a sine passes zero in a sample or two).
//
// Threading: one object is used by one thread at a time.
#pragma once

#include <cstddef>
#include <vector>

namespace qvtest {

// Samples [begin, begin + size) of a sound.
struct SoundStretch {
  size_t begin = 0;
  size_t size = 0;
};

// Follows a sound sample by sample (for a capture that goes on until its stretch
// is long enough).
class GapFreeStretches {
 public:
  GapFreeStretches(float quiet, size_t minGap);

  // The next sample's magnitude (for several channels, the loudest of its frame).
  void Push(float magnitude);
  // Samples of silence where the sound had a hole.
  void PushSilence(size_t count);

  // The longest stretch so far (the first of equals); its quiet tail is left out.
  SoundStretch Longest() const;
  size_t Pushed() const { return pushed_; }

 private:
  const float quiet_;
  const size_t min_gap_;
  size_t pushed_ = 0;
  size_t start_ = 0;      // of the stretch under way
  size_t quiet_run_ = 0;  // quiet samples at the end so far
  bool in_gap_ = true;    // nothing loud since the start or the last gap
  SoundStretch longest_;  // among the ended stretches
};

// The longest stretch of |samples| without a gap.
SoundStretch LongestStretchWithoutGap(const std::vector<float>& samples, float quiet, size_t minGap);

// The samples of |stretch| from |skip| on (none when it is shorter).
std::vector<float> SamplesOf(const std::vector<float>& samples, SoundStretch stretch, size_t skip = 0);

}  // namespace qvtest
