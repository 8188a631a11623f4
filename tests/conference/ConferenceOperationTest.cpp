// The conference controller's operations on the user interface's thread: the
// effect runs there with the controller as the thread's current controller and
// answers the operation; no executor, a failed effect and an executor that does
// not get to it in time all answer -1, and a late run does nothing.
#include <gtest/gtest.h>

#include <atomic>

#include "conference/ConferenceTimings.h"
#include "conference/PBCConferenceService.h"
#include "conference/PBCConferenceServiceFactory.h"
#include "core/QVOperationManager.h"
#include "support/WorkerExecutor.h"
#include "support/conference/StubFeature.h"
#include "support/kit/LogCapture.h"

namespace {

ConferenceTimings ShortOperations() {
  ConferenceTimings timings;
  timings.gui_operation_ms = 300;
  return timings;
}

}  // namespace

TEST(ConferenceOperationTest, TheEffectRunsOnTheExecutorForThisController) {
  qvtest::LogCapture log(talk_base::LS_INFO, true);
  PBCConferenceService controller(ShortOperations());
  qvtest::StubFeature feature;
  // No executor: failed, and the effect never runs.
  std::atomic<int> runs{0};
  auto effect = [&](QVPlayerFeature* f) {
    ++runs;
    EXPECT_EQ(f, &feature);
    EXPECT_EQ(PBCConferenceServiceFactory::GetCurrentController(), &controller);
    return int32_t{0};
  };
  EXPECT_EQ(controller.RunFeatureOperation("Restart_Feature_Joiner", &feature, effect), -1);
  EXPECT_EQ(runs.load(), 0);
  EXPECT_TRUE(log.Contains("Restart_Feature_Joiner: no single GUIThreadExecutor"));

  qvtest::WorkerExecutor worker;
  DefaultOperationManager()->RegisterExecutor(kGUIThreadExecutorName, &worker);
  EXPECT_EQ(controller.RunFeatureOperation("Restart_Feature_Joiner", &feature, effect), 0);
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(controller.RunFeatureOperation("Restart_Feature_Hoster", &feature,
                                           [](QVPlayerFeature*) { return int32_t{-1}; }),
            -1);

  // An executor that does not get to it within the bound: failed, and the late run
  // does nothing.
  worker.Block();
  EXPECT_EQ(controller.RunFeatureOperation("Restart_Feature_Hoster", &feature, effect), -1);
  EXPECT_TRUE(log.Contains("Restart_Feature_Hoster: the operation did not end within 300 ms"));
  // Queued behind the late one: once this has run, so has the late one.
  qvtest::StubFeature other;
  worker.Release();
  EXPECT_EQ(controller.RunFeatureOperation("Resume_Feature_Hoster", &other,
                                           [](QVPlayerFeature*) { return int32_t{0}; }),
            0);
  EXPECT_EQ(runs.load(), 1);
  DefaultOperationManager()->UnregisterExecutor(kGUIThreadExecutorName, &worker);
}
