// The facade's notification door: configuration keys posted as {"VALUE": x} set the
// owning configuration on the posting thread; registrations of one observer count
// one by one; a removal waits for a call on another thread, and a removed observer
// is never called again, also while other threads post; a pinned target outlives a
// call that outlasts that wait.
#include "app/NotificationTranslatorApple.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/Event.h"
#include "base/Thread.h"
#include "core/NotificationManager.h"
#include "core/QVObj.h"
#include "lan/QVLanDomainConfiguration.h"
#include "support/kit/KitTime.h"

namespace notification_translator_test {

TEST(NotificationTranslatorAppleTest, AConfigurationKeySetsTheLanConfigurationOnThePostingThread) {
  QVLanDomainConfiguration* config = QVLanDomainConfiguration::GetInstance();
  const QVObj former = config->GetProperty(kQVLanConfigAdvProtocol);
  std::thread::id changedOn;
  auto link = config->SignalConfigChanged.connect(
      [&](const std::string& key, QVObj&) {
        if (key == kQVLanConfigAdvProtocol) changedOn = std::this_thread::get_id();
      });
  std::thread poster([] {
    NotificationTranslatorApple::defaultNotificationTranslator()->PostNotification(
        QLatin1String(kQVLanConfigAdvProtocol), QVariantMap{{"VALUE", 5}});
  });
  const std::thread::id posterId = poster.get_id();
  poster.join();
  link.disconnect();
  const QVObj now = config->GetProperty(kQVLanConfigAdvProtocol);
  EXPECT_EQ(now.GetType(), OT_S32);
  EXPECT_EQ(now.ToInt32(), 5);
  EXPECT_EQ(changedOn, posterId);
  Map restore;
  restore["VALUE"] = former;
  DefaultNotificationManager()->PostNotification(kQVLanConfigAdvProtocol, restore);
}

class TranslatorTest : public ::testing::Test {
 protected:
  NotificationManager manager_;
  NotificationTranslatorApple translator_{&manager_};
};

TEST_F(TranslatorTest, AnObserverRegisteredTwiceIsCalledTwiceThenOnceAfterOneRemoval) {
  std::vector<QVariantMap> seen;
  auto observer = [&](const QVariantMap& info) { seen.push_back(info); };
  void* first = translator_.AddNotification("QV_Test_Note", observer);
  void* second = translator_.AddNotification("QV_Test_Note", observer);
  ASSERT_NE(first, second);
  translator_.PostNotification("QV_Test_Note", QVariantMap{{"VALUE", true}});
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].value("VALUE"), QVariant(true));
  translator_.RemoveNotification("QV_Test_Note", first);
  translator_.PostNotification("QV_Test_Note", QVariantMap());
  EXPECT_EQ(seen.size(), 3u);
  // Unknown handles and names change nothing.
  translator_.RemoveNotification("QV_Other", second);
  translator_.RemoveNotification("QV_Test_Note", &seen);
  translator_.PostNotification("QV_Test_Note", QVariantMap());
  EXPECT_EQ(seen.size(), 4u);
  translator_.RemoveNotification("QV_Test_Note", second);
  translator_.PostNotification("QV_Test_Note", QVariantMap());
  EXPECT_EQ(seen.size(), 4u);
}

TEST_F(TranslatorTest, RemovalWaitsForACallOnAnotherThreadAndNothingFollowsIt) {
  talk_base::Event entered(true, false);
  talk_base::Event release(true, false);
  std::atomic<int> calls{0};
  std::atomic<bool> inside{false};
  void* handle = translator_.AddNotification("QV_Test_Note", [&](const QVariantMap&) {
    inside = true;
    calls.fetch_add(1);
    entered.Set();
    release.Wait(qvtest::kLongWaitMs);
    inside = false;
  });
  std::thread poster([&] { translator_.PostNotification("QV_Test_Note", QVariantMap()); });
  ASSERT_TRUE(entered.Wait(qvtest::kLongWaitMs));
  std::thread releaser([&] {
    talk_base::Thread::SleepMs(50);
    release.Set();
  });
  translator_.RemoveNotification("QV_Test_Note", handle);
  EXPECT_FALSE(inside.load()) << "the removal returned while the observer still ran";
  poster.join();
  releaser.join();
  translator_.PostNotification("QV_Test_Note", QVariantMap());
  EXPECT_EQ(calls.load(), 1);
}

// The observer's owner lets its object go once the removal gave up waiting; the late
// call still touches it, and it goes when that call ends.
TEST(NotificationTranslatorPinTest, ACallOutlastingTheRemovalsWaitKeepsItsPinnedTargetAlive) {
  struct Target {
    int touched = 0;
  };
  NotificationManager manager;
  NotificationTranslatorApple translator(&manager, /*detachWaitMs=*/20);
  // Apart from its control block, which the watcher below keeps.
  std::shared_ptr<Target> target(new Target);
  Target* raw = target.get();
  talk_base::Event entered(true, false);
  talk_base::Event release(true, false);
  std::atomic<bool> finished{false};
  void* handle = translator.AddNotification(
      "QV_Test_Note",
      [&, raw](const QVariantMap&) {
        entered.Set();
        release.Wait(qvtest::kLongWaitMs);
        raw->touched = 1;
        finished = true;
      },
      target);
  ASSERT_NE(handle, nullptr);
  std::thread poster([&] { translator.PostNotification("QV_Test_Note", QVariantMap()); });
  ASSERT_TRUE(entered.Wait(qvtest::kLongWaitMs));
  translator.RemoveNotification("QV_Test_Note", handle);
  EXPECT_FALSE(finished.load()) << "the call should outlast the removal's wait";
  const std::weak_ptr<Target> watched = target;
  target.reset();
  EXPECT_FALSE(watched.expired()) << "the running call holds its target";
  release.Set();
  poster.join();
  EXPECT_TRUE(finished.load());
  EXPECT_TRUE(watched.expired()) << "the target goes when the call ends";
  // A target gone already registers nothing.
  EXPECT_EQ(translator.AddNotification("QV_Test_Note", [](const QVariantMap&) {}, watched), nullptr);
}

// Observers registered and removed while two threads post: each is called while
// registered, none of its calls runs when its removal returns, and none begins
// afterwards.
TEST_F(TranslatorTest, PostsFromManyThreadsWhileObserversComeAndGo) {
  struct Observed {
    std::atomic<int> calls{0};
    std::atomic<int> inside{0};
    talk_base::Event called{true, false};
  };
  // Kept until the posters have ended, so that a late call is counted and touches
  // nothing freed.
  std::vector<std::unique_ptr<Observed>> observed;
  std::vector<int> callsAtRemoval;
  std::atomic<bool> stop{false};
  std::vector<std::thread> posters;
  // Also when an assertion ends the test early.
  struct StopPosters {
    ~StopPosters() { Stop(); }
    void Stop() {
      stop->store(true);
      for (std::thread& poster : *posters) poster.join();
      posters->clear();
    }
    std::atomic<bool>* stop;
    std::vector<std::thread>* posters;
  } stopPosters{&stop, &posters};
  for (int i = 0; i < 2; ++i) {
    posters.emplace_back([&] {
      while (!stop.load()) {
        translator_.PostNotification("QV_Test_Note", QVariantMap{{"VALUE", 1}});
      }
    });
  }
  for (int round = 0; round < 100; ++round) {
    observed.push_back(std::make_unique<Observed>());
    Observed* state = observed.back().get();
    void* handle = translator_.AddNotification("QV_Test_Note", [state](const QVariantMap&) {
      ++state->inside;
      ++state->calls;
      state->called.Set();
      // A while, so that a removal may meet a call under way: a tenth of a
      // millisecond on the clock (yields would wait out whole time slices on a
      // loaded machine).
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(100);
      while (std::chrono::steady_clock::now() < until) {
      }
      --state->inside;
    });
    const bool called = state->called.Wait(qvtest::kLongWaitMs);
    translator_.RemoveNotification("QV_Test_Note", handle);
    const int inside = state->inside.load();
    callsAtRemoval.push_back(state->calls.load());
    ASSERT_TRUE(called) << "round " << round << ": no post reached the observer";
    ASSERT_EQ(inside, 0) << "round " << round << ": a call ran on past the removal";
  }
  stopPosters.Stop();
  for (size_t i = 0; i < observed.size(); ++i) {
    EXPECT_EQ(observed[i]->calls.load(), callsAtRemoval[i]) << "round " << i << ": called after its removal";
  }
}

}  // namespace notification_translator_test
