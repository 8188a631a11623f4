#include "core/QVSystemTick.h"

#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include "core/ClockFacility.h"
#include "core/FacilityRegistry.h"

namespace {

// The clock's factory lives in the library and no test names it: finding it by id
// and by name proves that the build keeps a library's static factories.
TEST(QVSystemTickTest, LibraryFactoryIsRegisteredUnderIdAndName) {
  std::unique_ptr<QVSystemTick> by_id(
      static_cast<QVSystemTick*>(DefaultFacilityRegistry()->CreateFacility(27)));
  std::unique_ptr<QVSystemTick> by_name(static_cast<QVSystemTick*>(
      DefaultFacilityRegistry()->CreateFacility("QV_SYSUtils_Tick_Apple")));
  ASSERT_NE(by_id, nullptr);
  ASSERT_NE(by_name, nullptr);
  EXPECT_NE(by_id.get(), by_name.get());
  // Init has already run: the clock counts from its creation.
  EXPECT_LT(by_id->NowMs(), 60000u);
  EXPECT_EQ(by_id->TicksPerSecond(), 1000000000u);
}

TEST(QVSystemTickTest, NowIsMonotonicAndSleepLastsAtLeastItsTime) {
  QVSystemTick* clock = GetClockFacility();
  ASSERT_NE(clock, nullptr);
  const uint64_t before = clock->NowMs();
  const uint64_t raw_before = clock->RawTicks();
  clock->SleepMs(30);
  const uint64_t after = clock->NowMs();
  EXPECT_GE(after - before, 29u);  // truncation of both readings may lose 1 ms
  EXPECT_GE(clock->RawTicks() - raw_before, 30u * clock->TicksPerSecond() / 1000);
}

TEST(QVSystemTickTest, ConcurrentFirstUsesShareOneClock) {
  constexpr int kThreads = 8;
  std::latch go(kThreads);
  std::vector<QVSystemTick*> seen(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      go.arrive_and_wait();
      seen[i] = GetClockFacility();
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_NE(seen[0], nullptr);
  for (QVSystemTick* c : seen) EXPECT_EQ(c, seen[0]);
  EXPECT_EQ(GetClockFacility(), seen[0]);
}

}  // namespace
