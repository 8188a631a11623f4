// The stretch a tone check measures on: the longest without a gap (silence the
// sender put in place of dropped packets, or a device that ran dry), so that a
// path that fell behind still reads its tone right, while a wrong or missing tone
// still reads wrong.
#include "support/platform/GapFreeStretches.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "support/media/AudioDecoding.h"
#include "support/platform/PulseTonePlayer.h"

namespace gap_free_stretches_test {

constexpr int kRate = 48000;
constexpr float kQuiet = 0.01f;
constexpr size_t kMinGap = kRate / 400;  // 2.5 ms
constexpr size_t kWindow = kRate / 5;    // 0.2 s, the 440 Hz check's

// A sound made of parts: |hz| 0 is silence with a codec's faint noise in it.
struct Part {
  double hz;
  double seconds;
};

std::vector<float> Sound(const std::vector<Part>& parts) {
  std::vector<float> samples;
  std::mt19937 random(7);
  std::uniform_real_distribution<float> noise(-1e-4f, 1e-4f);
  for (const Part& part : parts) {
    const size_t count = static_cast<size_t>(part.seconds * kRate);
    for (size_t i = 0; i < count; ++i) {
      const double t = static_cast<double>(samples.size()) / kRate;
      samples.push_back(part.hz == 0 ? noise(random)
                                     : static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * part.hz * t)));
    }
  }
  return samples;
}

struct StretchCase {
  const char* name;
  std::vector<Part> parts;
  double beginSeconds;  // where the longest stretch starts
  double seconds;       // and how long it is (0: none)
  double hz;            // the tone read on it
};

class GapFreeStretchesTest : public ::testing::TestWithParam<StretchCase> {};

TEST_P(GapFreeStretchesTest, TheLongestStretchCarriesTheToneAsPlayed) {
  const StretchCase& c = GetParam();
  const std::vector<float> sound = Sound(c.parts);
  const qvtest::SoundStretch stretch = qvtest::LongestStretchWithoutGap(sound, kQuiet, kMinGap);
  // Within a sample or two of the sine's own zero crossings at the edges.
  EXPECT_NEAR(static_cast<double>(stretch.begin) / kRate, c.beginSeconds, 0.001);
  EXPECT_NEAR(static_cast<double>(stretch.size) / kRate, c.seconds, 0.001);
  const std::vector<float> tone = qvtest::SamplesOf(sound, stretch);
  if (c.seconds == 0) {
    EXPECT_TRUE(tone.empty());
    return;
  }
  EXPECT_GE(tone.size(), kWindow);
  EXPECT_NEAR(qvtest::ToneFrequency(tone, kRate), c.hz, 5.0);
  EXPECT_GT(qvtest::TonePower(tone, c.hz, kRate), 0.03);

  // Fed sample by sample, with the silence as a hole, the same stretch.
  qvtest::GapFreeStretches fed(kQuiet, kMinGap);
  for (const Part& part : c.parts) {
    const size_t before = fed.Pushed();
    const size_t count = static_cast<size_t>(part.seconds * kRate);
    if (part.hz == 0) {
      fed.PushSilence(count);
    } else {
      for (size_t i = before; i < before + count; ++i) fed.Push(sound[i]);
    }
  }
  EXPECT_EQ(fed.Longest().begin, stretch.begin);
  EXPECT_EQ(fed.Longest().size, stretch.size);
}

INSTANTIATE_TEST_SUITE_P(
    Sounds, GapFreeStretchesTest,
    ::testing::Values(
        StretchCase{"Whole", {{440, 1.0}}, 0.0, 1.0, 440},
        // More silence than tone: the whole sound's crossings are the noise's.
        StretchCase{"MostlyDropped", {{440, 0.15}, {0, 0.6}, {440, 0.25}, {0, 0.1}}, 0.75, 0.25, 440},
        StretchCase{"LeadingSilence", {{0, 0.3}, {440, 0.5}}, 0.3, 0.5, 440},
        // A pause shorter than a gap is part of the stretch.
        StretchCase{"AMillisecondOfSilence", {{440, 0.3}, {0, 0.001}, {440, 0.3}}, 0.0, 0.601, 440},
        // A wrong tone still reads as itself, a missing one gives no stretch.
        StretchCase{"WrongTone", {{660, 0.2}, {0, 0.1}, {660, 0.5}}, 0.3, 0.5, 660},
        StretchCase{"Silence", {{0, 1.0}}, 0.0, 0.0, 0}),
    [](const ::testing::TestParamInfo<StretchCase>& info) { return std::string(info.param.name); });

// The failure this guards against: across the gaps the tone reads wrong.
TEST(GapFreeStretchesCheckTest, AToneReadAcrossTheGapsReadsWrong) {
  const std::vector<float> sound = Sound({{440, 0.15}, {0, 0.6}, {440, 0.25}, {0, 0.1}});
  EXPECT_GT(std::fabs(qvtest::ToneFrequency(sound, kRate) - 440.0), 100.0);
  EXPECT_LT(qvtest::TonePower(sound, 440, kRate), 0.03);
}

}  // namespace gap_free_stretches_test
