// The control panel against a receiver that accepts the play and stop jobs and
// does not follow them, end to end on the loopback network: the application
// delegate with the program's window makers over the real system, server and
// conference controller, the receiver stand-in program as the receiver. Its jobs
// are answered 0 and it starts or ends nothing unless told to, so the test plays
// both receivers: one that never starts a presentation it accepted, and one that
// keeps a presentation's channels open after it accepted the stop.
//
// A click on Play that the receiver never follows ends at the bound in the alert
// that the receiver did not start the presentation, the panel idle; a start the
// receiver sends after that is stopped on this side. A click on Stop that the
// receiver does not follow ends at its bound with the desktop's channels closed
// from this side; the panel is idle and Play works again.
//
// Under the thread sanitizer Qt stays offscreen and the clicks are Qt mouse events.
#include <gtest/gtest.h>

#include <QString>
#include <QWidget>

#include <cstddef>
#include <functional>
#include <string>
#include <utility>

#include "app/AppDelegate.h"
#include "app/OVCServer.h"
#include "app/QVSystemOptions.h"
#include "base/Logging.h"
#include "support/app/FakeShellAlerts.h"
#include "support/kit/LogCapture.h"
#include "support/receiver/StandInProgram.h"
#include "support/ui/WidgetClick.h"
#include "ui/BasicPanelController.h"
#include "ui/CustomShapeButton.h"
#include "ui/DiscoveryPanelController.h"
#include "ui/ShellRoadRig.h"

namespace unfollowed_jobs_test {

constexpr char kCode[] = "5814";
// A start: channels and the capture pipeline on a slow, sanitized machine.
constexpr int kStartMs = 30000;
constexpr int kProgramCallMs = 20000;
// The server's bounds on the receiver here: long enough for a start the receiver
// does follow on a slow machine, short for the test. The stop's bound also bounds
// the controller's own stop of the desktop after it (seen taking 4.5 s on a loaded
// machine under the sanitizers).
constexpr double kRoadStartRunWaitSeconds = 25.0;
constexpr double kRoadStopEndWaitSeconds = 10.0;
// The desktop feature's own line when it stops on this side.
constexpr char kDesktopStopped[] = "Feature DT exited!";

// Set by the road's own ctest entry (tests/ui/CMakeLists.txt).
constexpr char kOwnProcess[] = "QV_UI_UNFOLLOWED_JOBS_ROAD";

class UnfollowedJobsEndToEndTest : public uitest::ShellRoad {
 protected:
  void SetUp() override {
    uitest::ShellRoadStart start;
    start.ownProcess = kOwnProcess;
    start.entry = "ui.unfollowed_stop_road or ui.unfollowed_play_road";
    start.code = kCode;
    start.system = [](QVSystemOptions* system) {
      system->startRunWaitSeconds = startRunWaitSeconds_;
      system->stopEndWaitSeconds = kRoadStopEndWaitSeconds;
    };
    StartRoad(std::move(start));
  }

  // Only a process that opens the display platform here, on the test's Xvfb, can
  // present (see ControlPanelEndToEndTest).
  bool CapturesDesktop() const override { return true; }

  // Typed address and code, Connect: the basic panel shows, idle.
  void Connect() {
    ASSERT_NO_FATAL_FAILURE(LogInByTypedAddress(kCode));
    ASSERT_EQ(server_->FeatureStatus(), 5);
  }

  CustomShapeButton* Button(const char* name) {
    auto* button = basic_->Panel()->findChild<CustomShapeButton*>(QLatin1String(name));
    EXPECT_NE(button, nullptr) << name;
    return button;
  }

  void Click(const char* name) {
    CustomShapeButton* button = Button(name);
    ASSERT_NE(button, nullptr);
    ASSERT_NO_FATAL_FAILURE(uitest::ClickWidget(clicks_.get(), button));
  }

  void WaitJob(const char* name, int count) {
    ASSERT_EQ(Ask(std::string("wait-job ") + name + " " + std::to_string(count) + " " + std::to_string(kStartMs),
                  kStartMs),
              "job yes");
  }

  size_t NotStartedAlerts() {
    size_t count = 0;
    for (const auto& shown : alerts_.alerts().Alerts()) {
      if (shown.kind == apptest::FakeShellAlerts::Shown::kModal &&
          shown.alert.informativeText == QStringLiteral("The receiver did not start the presentation.")) {
        ++count;
      }
    }
    return count;
  }

  static inline double startRunWaitSeconds_ = kRoadStartRunWaitSeconds;
};

TEST_F(UnfollowedJobsEndToEndTest, StopEndsHereWhenTheReceiverKeepsTheChannels) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  qvtest::LogCapture log(talk_base::LS_INFO, true);

  // Play, followed by the receiver: the desktop runs and reaches it.
  ASSERT_NO_FATAL_FAILURE(Click("imPlay"));
  ASSERT_NO_FATAL_FAILURE(WaitJob("KZ_CMD_Transfer", 1));
  ASSERT_EQ(Ask("host-start", kProgramCallMs), "code 0");
  ASSERT_TRUE(Wait([&] { return server_->FeatureStatus() == 2; })) << "not running";
  const std::string bound = " " + std::to_string(kStartMs);
  ASSERT_EQ(Ask("media 1" + bound, kStartMs), "media yes");

  // Stop: the receiver answers the job and keeps the channels; at the bound this
  // side closes them, the desktop stops and the panel is idle.
  ASSERT_NO_FATAL_FAILURE(Click("imStop"));
  ASSERT_NO_FATAL_FAILURE(WaitJob("OVC_CMD_StopFeature", 1));
  ASSERT_TRUE(Wait([&] { return server_->FeatureStatus() == 5; })) << "still presenting: " << server_->FeatureStatus();
  EXPECT_TRUE(log.Contains("did not end QV_Feature_Desktop"));
  EXPECT_TRUE(Wait([&] { return log.Contains(kDesktopStopped); })) << "the desktop still runs here";
  EXPECT_FALSE(log.Contains("ended here")) << "the controller did not report the end it was asked for";
  EXPECT_TRUE(Wait([&] { return basic_->m_CurrentFeatureState() == 5; }));

  // Play works again.
  ASSERT_NO_FATAL_FAILURE(Click("imPlay"));
  ASSERT_NO_FATAL_FAILURE(WaitJob("KZ_CMD_Transfer", 2));
  ASSERT_EQ(Ask("host-start", kProgramCallMs), "code 0");
  ASSERT_TRUE(Wait([&] { return server_->FeatureStatus() == 2; })) << "the second start does not run";
  EXPECT_EQ(Ask("media 2" + bound, kStartMs), "media yes");
  EXPECT_EQ(NotStartedAlerts(), 0u);
}

class UnfollowedPlayEndToEndTest : public UnfollowedJobsEndToEndTest {
 protected:
  void SetUp() override {
    startRunWaitSeconds_ = 2.0;
    UnfollowedJobsEndToEndTest::SetUp();
  }
  void TearDown() override {
    UnfollowedJobsEndToEndTest::TearDown();
    startRunWaitSeconds_ = kRoadStartRunWaitSeconds;
  }
};

TEST_F(UnfollowedPlayEndToEndTest, PlayEndsInAnAlertWhenTheReceiverNeverStarts) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  qvtest::LogCapture log(talk_base::LS_INFO, true);

  // Play: the receiver answers the job and starts nothing. At the bound the alert
  // says so, once, and the panel is idle.
  ASSERT_NO_FATAL_FAILURE(Click("imPlay"));
  ASSERT_NO_FATAL_FAILURE(WaitJob("KZ_CMD_Transfer", 1));
  ASSERT_TRUE(Wait([&] { return NotStartedAlerts() == 1; })) << "no alert; status " << server_->FeatureStatus();
  EXPECT_EQ(server_->FeatureStatus(), 5);
  EXPECT_TRUE(Wait([&] { return basic_->m_CurrentFeatureState() == 5; }));

  // The receiver starts after all: the desktop is stopped on this side and never
  // shown as running.
  ASSERT_EQ(Ask("host-start", kProgramCallMs), "code 0");
  ASSERT_TRUE(Wait([&] { return log.Contains("started after its start was given up"); })) << "the late start ran";
  EXPECT_TRUE(Wait([&] { return log.Contains(kDesktopStopped); })) << "the late desktop still runs here";
  EXPECT_EQ(server_->FeatureStatus(), 5);
  EXPECT_EQ(basic_->m_CurrentFeatureState(), 5);
  EXPECT_EQ(NotStartedAlerts(), 1u);
}

}  // namespace unfollowed_jobs_test
