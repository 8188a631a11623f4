// Display reconfiguration reports, arriving on another thread, reach the shell as
// one call per burst on the GUI thread; the notifier's end removes its callback and
// any pending call.
#include "app/DisplayChangeNotifier.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/GuiThread.h"
#include "support/app/TestGuiThread.h"
#include "support/kit/KitTime.h"
#include "support/platform/FakeDisplayServices.h"

namespace display_change_test {

using qvtest::kLongWaitMs;

class DisplayChangeNotifierTest : public ::testing::Test {
 protected:
  // Three reports from the display service's side, as one reconfiguration gives.
  void ReportBurst() {
    std::thread reporter([this] {
      services_.Report(1, 0x1);
      services_.Report(1, 0x8 | 0x1000);
      services_.Report(2, 0x10);
    });
    reporter.join();
  }

  apptest::ScopedTestGuiThread gui_;
  qvtest::FakeDisplayServices services_;
};

TEST_F(DisplayChangeNotifierTest, ABurstGivesOneCallOnTheGuiThread) {
  const size_t timersBefore = GuiThread::PendingTimers();
  int calls = 0;
  bool onGui = true;
  DisplayChangeNotifier notifier(&services_, [&] {
    ++calls;
    onGui = onGui && GuiThread::IsGuiThread();
  });
  ASSERT_TRUE(notifier.Registered());
  EXPECT_EQ(services_.CallbackCount(), 1u);

  ReportBurst();
  EXPECT_EQ(calls, 0);
  ASSERT_TRUE(gui_.gui().PumpUntil([&] { return calls > 0; }, kLongWaitMs));
  // Nothing more can come: no timer is left and the queue is empty.
  gui_.gui().Pump(0);
  EXPECT_EQ(GuiThread::PendingTimers(), timersBefore);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(onGui);

  // A report after the call is a new burst.
  ReportBurst();
  ASSERT_TRUE(gui_.gui().PumpUntil([&] { return calls == 2; }, kLongWaitMs));
  gui_.gui().Pump(0);
  EXPECT_EQ(calls, 2);
}

TEST_F(DisplayChangeNotifierTest, TheEndRemovesTheCallbackAndThePendingCall) {
  const size_t timersBefore = GuiThread::PendingTimers();
  int calls = 0;
  {
    DisplayChangeNotifier notifier(&services_, [&] { ++calls; });
    ReportBurst();
    EXPECT_EQ(GuiThread::PendingTimers(), timersBefore + 1);
  }
  EXPECT_EQ(services_.CallbackCount(), 0u);
  EXPECT_EQ(GuiThread::PendingTimers(), timersBefore);
  services_.Report(1, 0x1);
  gui_.gui().Pump(0);
  EXPECT_EQ(calls, 0);
}

}  // namespace display_change_test
