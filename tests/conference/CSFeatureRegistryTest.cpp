// The running-feature registry: names reserved at the check and never overwritten,
// serials that go stale with their feature, and one winner among racing starts.
#include "conference/CSFeatureRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "player/QVPlayerFeature.h"
#include "support/conference/StubFeature.h"

using CountedFeature = qvtest::StubFeature;

TEST(CSFeatureRegistryTest, ANameIsReservedAtTheCheckAndNeverOverwritten) {
  std::atomic<int> live{0};
  CSFeatureRegistry registry;
  EXPECT_EQ(registry.Reserve(""), CSFeatureRegistry::kNone);
  const CSFeatureRegistry::Serial first = registry.Reserve("QV_Feature_Desktop");
  ASSERT_NE(first, CSFeatureRegistry::kNone);
  // Reserved: a second start of the name is refused, though nothing runs yet.
  EXPECT_TRUE(registry.Has("QV_Feature_Desktop"));
  EXPECT_EQ(registry.Reserve("QV_Feature_Desktop"), CSFeatureRegistry::kNone);
  EXPECT_EQ(registry.Find("QV_Feature_Desktop"), nullptr);
  EXPECT_TRUE(registry.Running().empty());

  std::unique_ptr<QVPlayerFeature> feature = std::make_unique<CountedFeature>(&live);
  QVPlayerFeature* raw = feature.get();
  ASSERT_TRUE(registry.Install(first, feature));
  EXPECT_EQ(feature, nullptr);
  CSFeatureRegistry::Serial found = CSFeatureRegistry::kNone;
  EXPECT_EQ(registry.Find("QV_Feature_Desktop", &found), raw);
  EXPECT_EQ(found, first);
  std::string name;
  EXPECT_EQ(registry.SerialOf(raw, &name), first);
  EXPECT_EQ(name, "QV_Feature_Desktop");
  EXPECT_EQ(registry.Running(), std::vector<QVPlayerFeature*>{raw});

  // An entry holds one feature: a second install is refused and handed back.
  std::unique_ptr<QVPlayerFeature> other = std::make_unique<CountedFeature>(&live);
  EXPECT_FALSE(registry.Install(first, other));
  ASSERT_NE(other, nullptr);
  other.reset();

  // Removed: the serial is stale, also after the name runs again.
  std::unique_ptr<QVPlayerFeature> removed = registry.Remove(first);
  EXPECT_EQ(removed.get(), raw);
  removed.reset();
  EXPECT_EQ(live.load(), 0);
  const CSFeatureRegistry::Serial second = registry.Reserve("QV_Feature_Desktop");
  ASSERT_NE(second, CSFeatureRegistry::kNone);
  EXPECT_NE(second, first);
  std::unique_ptr<QVPlayerFeature> again = std::make_unique<CountedFeature>(&live);
  EXPECT_FALSE(registry.Install(first, again));
  ASSERT_TRUE(registry.Install(second, again));
  EXPECT_EQ(registry.FindSerial(first), nullptr);
  EXPECT_EQ(registry.Remove(first), nullptr);
  EXPECT_NE(registry.FindSerial(second, &name), nullptr);

  // A failed start drops its bare reservation.
  const CSFeatureRegistry::Serial dropped = registry.Reserve("QV_Feature_Cam");
  EXPECT_EQ(registry.Remove(dropped), nullptr);
  EXPECT_FALSE(registry.Has("QV_Feature_Cam"));

  // TakeAll hands every running feature out, reservations go with it.
  registry.Reserve("QV_Feature_PushCam");
  std::vector<std::unique_ptr<QVPlayerFeature>> all = registry.TakeAll();
  EXPECT_EQ(all.size(), 1u);
  EXPECT_FALSE(registry.Has("QV_Feature_PushCam"));
  all.clear();
  EXPECT_EQ(live.load(), 0);
}

TEST(CSFeatureRegistryTest, OneOfRacingStartsOfANameWins) {
  for (int round = 0; round < 50; ++round) {
    CSFeatureRegistry registry;
    std::atomic<bool> go{false};
    std::atomic<int> winners{0};
    std::vector<std::thread> starts;
    for (int i = 0; i < 4; ++i) {
      starts.emplace_back([&] {
        while (!go.load()) std::this_thread::yield();
        if (registry.Reserve("QV_Feature_Desktop") != CSFeatureRegistry::kNone) ++winners;
      });
    }
    go = true;
    for (std::thread& start : starts) start.join();
    ASSERT_EQ(winners.load(), 1) << "round " << round;
  }
}
