/*
 * Exercises a registry that holds factories and shared objects, both found by name or integer id,
 * and a separate set of objects visible only to the thread that set them. The factories hand back
 * a heap std::string as a void pointer, and Made takes it over so that a test can compare text and
 * nothing leaks. Shared and per-thread objects are plain addresses the registry returns unchanged,
 * so those tests compare pointers. Tests that register anything do so on a registry of their own,
 * which keeps them independent of each other. The threaded tests order their steps with events,
 * joins and a latch.
 */
#include "core/FacilityRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/Event.h"
#include "core/FacilityFactory.h"
#include "support/ScopedJoin.h"

namespace {

// Creates a std::string naming the factory and the asked name, for its own names.
class NamedFactory : public FacilityFactory {
 public:
  // The names a factory serves are given apart from the name it is registered under, so a test can
  // register it under one it declines.
  NamedFactory(std::string tag, std::vector<std::string> names)
      : tag_(std::move(tag)), names_(std::move(names)) {}
  void* Create(const std::string& name) override {
    for (const auto& own : names_) {
      // The result carries the factory's tag and the name passed to Create, so a lookup by id also
      // shows which name the registry chose.
      if (own == name) return new std::string(tag_ + ":" + name);
    }
    return nullptr;
  }

 private:
  std::string tag_;
  std::vector<std::string> names_;
};

// Takes ownership of what the registry created.
std::string Made(void* created) {
  // The cast must match what Create allocated, a std::string; a pointer to a shared object must
  // not be passed here, as it would be deleted.
  std::unique_ptr<std::string> owned(static_cast<std::string*>(created));
  return owned ? *owned : std::string("(null)");
}

// Nothing here registers the factory: it must be in the default registry before the test body
// runs, under both the name and id 9001.
TEST(FacilityRegistryTest, StaticFactoryInAnotherUnitIsFoundByNameAndId) {
  EXPECT_EQ(Made(DefaultFacilityRegistry()->CreateFacility("QV_Test_StaticFixture")),
            "made by the static fixture factory");
  EXPECT_EQ(Made(DefaultFacilityRegistry()->CreateFacility(9001)),
            "made by the static fixture factory");
  EXPECT_EQ(DefaultFacilityRegistry(), DefaultFacilityRegistry());
}

// A factory unregistered (and then destroyed, as a static factory is at exit) while
// another thread is inside its Create stays alive until that call returns.
TEST(FacilityRegistryTest, UnregisteringWaitsForACreateInProgress) {
  class SlowFactory : public FacilityFactory {
   public:
    // The events belong to the test and must outlive the factory.
    SlowFactory(talk_base::Event* entered, talk_base::Event* release)
        : entered_(entered), release_(release) {}
    void* Create(const std::string& name) override {
      entered_->Set();
      release_->Wait(10000);
      return new std::string(tag_ + ":" + name);  // reads the factory after the wait
    }

   private:
    talk_base::Event* const entered_;
    talk_base::Event* const release_;
    // A member rather than a literal, so Create has to read the factory's memory after the wait.
    // If the unregistration returned early, the remover would have deleted it by then.
    const std::string tag_ = "slow";
  };
  // All three are manual-reset and start unset, so a Set made before the matching Wait is not
  // lost.
  talk_base::Event entered(true, false), release(true, false), gone(true, false);
  FacilityRegistry registry;
  auto* factory = new SlowFactory(&entered, &release);
  ASSERT_TRUE(registry.RegisterFactory(11, "Slow", factory));
  std::string made;
  std::thread creator([&] { made = Made(registry.CreateFacility(11)); });
  // A failed ASSERT below returns at once, and destroying a joinable std::thread terminates the
  // process. The guard gets a way to set release, without which the creator would sit in Create
  // for up to 10 s.
  const qvtest::ScopedJoin creator_join(creator, [&] { release.Set(); });
  // The removal may start only once Create is running; otherwise it could win the race, and the
  // creator would find no factory.
  ASSERT_TRUE(entered.Wait(10000));
  // The factory is deleted only after UnregisterFactory returns, and gone is set last, so gone
  // still being unset shows that the call is blocked.
  std::thread remover([&] {
    registry.UnregisterFactory(11, "Slow");
    delete factory;
    gone.Set();
  });
  // Still inside Create: the unregistration has not returned.
  EXPECT_FALSE(gone.Wait(200));
  release.Set();
  creator.join();
  remover.join();
  // Asked for by id 11, yet Create received the registered name, hence "slow:Slow".
  EXPECT_EQ(made, "slow:Slow");
  EXPECT_EQ(registry.CreateFacility("Slow"), nullptr);
}

// A factory may unregister itself from inside its own Create without waiting for
// itself.
TEST(FacilityRegistryTest, FactoryUnregisteringItselfInCreateDoesNotWait) {
  class OneShot : public FacilityFactory {
   public:
    explicit OneShot(FacilityRegistry* registry) : registry_(registry) {}
    void* Create(const std::string& name) override {
      // This runs on the thread that is inside CreateFacility, so waiting for all running
      // creations to end would be a wait for itself.
      registry_->UnregisterFactory(name);
      return new std::string("once");
    }

   private:
    FacilityRegistry* registry_;
  };
  FacilityRegistry registry;
  OneShot factory(&registry);
  ASSERT_TRUE(registry.RegisterFactory("Once", &factory));
  EXPECT_EQ(Made(registry.CreateFacility("Once")), "once");
  EXPECT_EQ(registry.CreateFacility("Once"), nullptr);
}

// A taken name is refused with or without an id, and the first factory goes on answering.
TEST(FacilityRegistryTest, FirstRegistrationOfANameWins) {
  FacilityRegistry registry;
  NamedFactory first("first", {"Dup"});
  NamedFactory second("second", {"Dup"});
  EXPECT_TRUE(registry.RegisterFactory("Dup", &first));
  EXPECT_FALSE(registry.RegisterFactory("Dup", &second));
  EXPECT_FALSE(registry.RegisterFactory(7, "Dup", &second));
  EXPECT_EQ(Made(registry.CreateFacility("Dup")), "first:Dup");
  // The refused registration left no id behind.
  EXPECT_EQ(registry.CreateFacility(7), nullptr);
}

// One id can stand for several names, and the earliest still registered answers. Id 5 holds One
// then Two, so it gives "f:One", and "f:Two" once One is gone.
TEST(FacilityRegistryTest, IdAnswersWithFirstNameUntilUnregistered) {
  FacilityRegistry registry;
  NamedFactory factory("f", {"One", "Two"});
  ASSERT_TRUE(registry.RegisterFactory(5, "One", &factory));
  ASSERT_TRUE(registry.RegisterFactory(5, "Two", &factory));
  EXPECT_EQ(Made(registry.CreateFacility(5)), "f:One");
  registry.UnregisterFactory(5, "One");
  EXPECT_EQ(Made(registry.CreateFacility(5)), "f:Two");
  EXPECT_EQ(registry.CreateFacility("One"), nullptr);
  registry.UnregisterFactory("Two");
  EXPECT_EQ(registry.CreateFacility("Two"), nullptr);
}

// Null comes about in two ways: no factory is found, or the one found returns null from Create and
// the registry passes that on.
TEST(FacilityRegistryTest, UnknownNamesIdsAndDeclinedNamesGiveNull) {
  FacilityRegistry registry;
  NamedFactory factory("f", {"Own"});
  // A factory registered under a name it does not serve declines it.
  ASSERT_TRUE(registry.RegisterFactory(3, "NotOwn", &factory));
  EXPECT_EQ(registry.CreateFacility("NotOwn"), nullptr);
  EXPECT_EQ(registry.CreateFacility(3), nullptr);
  EXPECT_EQ(registry.CreateFacility("VideoStreamer_Consumer"), nullptr);
  EXPECT_EQ(registry.CreateFacility(2), nullptr);
  // These hold only while nothing linked into the test program registers this name or id 2 with
  // the default registry.
  EXPECT_EQ(DefaultFacilityRegistry()->CreateFacility("VideoStreamer_Consumer"), nullptr);
  EXPECT_EQ(DefaultFacilityRegistry()->CreateFacility(2), nullptr);
}

TEST(FacilityRegistryTest, SharedObjectsByNameAndId) {
  FacilityRegistry registry;
  // Only the addresses matter; the values are never read.
  int first = 0, second = 0;
  EXPECT_TRUE(registry.RegisterObject(0, "QV_Feature_Desktop", &first));
  EXPECT_FALSE(registry.RegisterObject("QV_Feature_Desktop", &second));
  // Two names share id 0, an ordinary id here. The first registered answers for it until it is
  // removed, then the second takes over.
  EXPECT_TRUE(registry.RegisterObject(0, "QV_Feature_PushDesktop", &second));
  EXPECT_EQ(registry.GetObject("QV_Feature_Desktop"), &first);
  EXPECT_EQ(registry.GetObject(0), &first);
  EXPECT_EQ(registry.GetObject(1), nullptr);

  EXPECT_TRUE(registry.UnregisterObject(0, "QV_Feature_Desktop"));
  EXPECT_EQ(registry.GetObject(0), &second);
  // Removing a name that is already gone answers false and leaves the other name under id 0 alone.
  EXPECT_FALSE(registry.UnregisterObject("QV_Feature_Desktop"));
  EXPECT_TRUE(registry.UnregisterObject(0, "QV_Feature_PushDesktop"));
  EXPECT_EQ(registry.GetObject(0), nullptr);
  EXPECT_EQ(registry.GetObject("QV_Feature_PushDesktop"), nullptr);
}

// Lets a publisher withdraw its own object without removing one that somebody else has registered
// under the same name. A mismatch answers false and changes nothing.
TEST(FacilityRegistryTest, ConditionalUnregisterRemovesOnlyTheGivenObject) {
  FacilityRegistry registry;
  int mine = 0, theirs = 0;
  ASSERT_TRUE(registry.RegisterObject(0, "QV_Feature_Desktop", &theirs));
  EXPECT_FALSE(registry.UnregisterObjectIf(0, "QV_Feature_Desktop", &mine));
  EXPECT_EQ(registry.GetObject(0), &theirs);
  EXPECT_TRUE(registry.UnregisterObjectIf(0, "QV_Feature_Desktop", &theirs));
  EXPECT_EQ(registry.GetObject(0), nullptr);
  EXPECT_EQ(registry.GetObject("QV_Feature_Desktop"), nullptr);
  EXPECT_FALSE(registry.UnregisterObjectIf(0, "QV_Feature_Desktop", &theirs));
  // Without an id: the same guard.
  ASSERT_TRUE(registry.RegisterObject("QVFeature_BulletinBoard", &theirs));
  EXPECT_FALSE(registry.UnregisterObjectIf("QVFeature_BulletinBoard", &mine));
  EXPECT_EQ(registry.GetObject("QVFeature_BulletinBoard"), &theirs);
  EXPECT_TRUE(registry.UnregisterObjectIf("QVFeature_BulletinBoard", &theirs));
  EXPECT_EQ(registry.GetObject("QVFeature_BulletinBoard"), nullptr);
}

TEST(FacilityRegistryTest, ThreadObjectsAreInvisibleToOtherThreads) {
  FacilityRegistry registry;
  int mine = 0, other = 0;
  EXPECT_TRUE(registry.SetThreadObject("QVFeature_BulletinBoard", &mine));
  EXPECT_FALSE(registry.SetThreadObject("QVFeature_BulletinBoard", &other));
  EXPECT_EQ(registry.GetThreadObject("QVFeature_BulletinBoard"), &mine);

  // Each variable starts at the opposite of the expected value, so a worker that did nothing would
  // fail the checks.
  void* seen_elsewhere = &mine;
  bool had_map = true;
  bool set_elsewhere = false;
  std::thread worker([&] {
    seen_elsewhere = registry.GetThreadObject("QVFeature_BulletinBoard");
    had_map = registry.HasThreadObjects();
    set_elsewhere = registry.SetThreadObject("QVFeature_BulletinBoard", &other);
    // Left set on purpose: the thread's end frees the map (LeakSanitizer checks).
  });
  // The join also makes the worker's writes to these plain variables visible here.
  worker.join();
  EXPECT_EQ(seen_elsewhere, nullptr);
  EXPECT_FALSE(had_map);
  EXPECT_TRUE(set_elsewhere);
  EXPECT_EQ(registry.GetThreadObject("QVFeature_BulletinBoard"), &mine);
  // The thread running the tests lives on after this one, so its entry is removed here instead of
  // being left to the thread's end.
  EXPECT_TRUE(registry.RemoveThreadObject("QVFeature_BulletinBoard"));
}

// The thread's map exists from its first set until its last removal; removing an unknown name
// answers false and keeps it.
TEST(FacilityRegistryTest, RemovingTheLastThreadObjectFreesTheMap) {
  FacilityRegistry registry;
  int a = 0, b = 0;
  EXPECT_FALSE(registry.RemoveThreadObject("VS_BulletinBoard"));  // no map yet
  EXPECT_FALSE(registry.HasThreadObjects());
  ASSERT_TRUE(registry.SetThreadObject("VS_BulletinBoard", &a));
  ASSERT_TRUE(registry.SetThreadObject("QVFeature_BulletinBoard", &b));
  EXPECT_FALSE(registry.RemoveThreadObject("missing"));
  EXPECT_TRUE(registry.RemoveThreadObject("VS_BulletinBoard"));
  EXPECT_TRUE(registry.HasThreadObjects());
  EXPECT_TRUE(registry.RemoveThreadObject("QVFeature_BulletinBoard"));
  EXPECT_FALSE(registry.HasThreadObjects());
  EXPECT_EQ(registry.GetThreadObject("QVFeature_BulletinBoard"), nullptr);
  // A later set starts a new map.
  EXPECT_TRUE(registry.SetThreadObject("VS_BulletinBoard", &b));
  EXPECT_TRUE(registry.HasThreadObjects());
  EXPECT_EQ(registry.GetThreadObject("VS_BulletinBoard"), &b);
  EXPECT_TRUE(registry.RemoveThreadObject("VS_BulletinBoard"));
}

// Publishers register and unregister features by id from several threads while
// others look them up; the registry's lock keeps the maps and id indexes whole.
TEST(FacilityRegistryTest, SharedObjectsFromManyThreads) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  FacilityRegistry registry;
  // Holds every thread until all eight have arrived, so that their rounds overlap.
  std::latch start(kThreads);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  // Sized before the threads start, so the element addresses they register stay valid.
  std::vector<int> objects(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string name = "Feature_" + std::to_string(t);
      // With eight threads, id 0 is shared by threads 0, 3 and 6, id 1 by 1, 4 and 7, and id 2 by
      // 2 and 5. The names are unique, so no registration may be refused.
      const int32_t id = t % 3;  // several threads share each id
      start.arrive_and_wait();
      for (int i = 0; i < kRounds; ++i) {
        if (!registry.RegisterObject(id, name, &objects[t])) ++failures;
        if (registry.GetObject(name) != &objects[t]) ++failures;
        // The answer may be another thread's object under the same id, so only null counts as a
        // failure.
        if (registry.GetObject(id) == nullptr) ++failures;  // at least ours is there
        if (!registry.UnregisterObject(id, name)) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // Every round removed what it added, so a leftover entry would mean a damaged id index.
  for (int id = 0; id < 3; ++id) EXPECT_EQ(registry.GetObject(id), nullptr);
}

}  // namespace
