// How a presentation's session ends, through the program's shell on the loopback
// network (the road rig: the application delegate with the program's windows over
// the real system and server objects, the receiver stand-in program on 127.0.0.1):
// - the end a signal asks for (the delegate's TerminateInOrder, which SIGINT and
//   SIGTERM run) saves a changed setting, stops the presentation with
//   "OVC_CMD_StopFeature" and ends the session, with no alert;
// - a receiver that goes away while presenting, stops answering or ends the
//   session itself ends the session with exactly one alert that says so; a reset
//   in the middle of a message is a lost connection.
//
// Under the address sanitizer Qt runs on the test's Xvfb and the clicks go through
// the X server; under the thread sanitizer Qt stays offscreen and the clicks are Qt
// mouse events, while the desktop capture still reads the test's Xvfb.
#include <gtest/gtest.h>

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/AppDelegate.h"
#include "app/AppSetting.h"
#include "app/OVCServer.h"
#include "app/UserDefaults.h"
#include "platform/DisplayPlatform.h"
#include "platform/DisplayServices.h"
#include "support/app/FakeShellAlerts.h"
#include "support/kit/KitTime.h"
#include "support/receiver/StandInProgram.h"
#include "support/ui/WidgetClick.h"
#include "ui/BasicPanelController.h"
#include "ui/CustomShapeButton.h"
#include "ui/DiscoveryPanelController.h"
#include "ui/ShellRoadRig.h"

namespace session_end_road_test {

constexpr char kCode[] = "5186";
// A start: channels and the capture pipeline on a slow, sanitized machine.
constexpr int kStartMs = 30000;
// The stand-in program's own bound on its calls to us ("host-start").
constexpr int kProgramCallMs = 20000;
// A session ends once its transport gives up on a receiver that went away or
// stopped answering (its keep-alive and a channel request that is not answered).
constexpr double kSessionEndSeconds = 90.0;

constexpr char kEndedMessage[] = "The connection to the receiver ended";

// Set by the road's own ctest entry (tests/ui/CMakeLists.txt).
constexpr char kOwnProcess[] = "QV_UI_SESSION_END_ROAD";

class SessionEndRoadTest : public uitest::ShellRoad {
 protected:
  void SetUp() override {
    uitest::ShellRoadStart start;
    start.ownProcess = kOwnProcess;
    start.entry = "ui.session_end_road";
    start.code = kCode;
    StartRoad(std::move(start));
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(DefaultDisplayPlatform()->Displays()->IsAvailable()) << "the capture has no X display";
  }

  // Presenting captures the test's Xvfb through the process-wide display platform.
  bool CapturesDesktop() const override { return true; }

  // A typed address and the code, Connect, then Play answered by the receiver
  // starting the desktop: presenting.
  void ConnectAndPresent() {
    ASSERT_NO_FATAL_FAILURE(LogInByTypedAddress(kCode));
    auto* play = basic_->Panel()->findChild<CustomShapeButton*>(QStringLiteral("imPlay"));
    ASSERT_NE(play, nullptr);
    ASSERT_NO_FATAL_FAILURE(uitest::ClickWidget(clicks_.get(), play));
    ASSERT_EQ(Ask("wait-job KZ_CMD_Transfer 1 " + std::to_string(kStartMs), kStartMs), "job yes");
    ASSERT_EQ(Ask("host-start", kProgramCallMs), "code 0");
    ASSERT_TRUE(Wait([&] { return server_->FeatureStatus() == 2; })) << "not presenting";
    ASSERT_EQ(Ask("media 1 " + std::to_string(kStartMs), kStartMs), "media yes");
  }

  // The alerts about an ended session shown so far.
  std::vector<apptest::FakeShellAlerts::Shown> EndedAlerts() {
    std::vector<apptest::FakeShellAlerts::Shown> ended;
    for (const auto& shown : alerts_.alerts().Alerts()) {
      if (shown.alert.messageText == QLatin1String(kEndedMessage)) ended.push_back(shown);
    }
    return ended;
  }

  // Waits for the session's end and for its one alert, with |reason|.
  void ExpectOneEndedAlert(const char* reason) {
    ASSERT_TRUE(Wait([&] { return server_->ConnectStatus() == 1; }, kSessionEndSeconds)) << "still connected";
    EXPECT_TRUE(Wait([&] { return !basic_->Panel()->isVisible() && Drawn(discovery_->Panel()); }));
    const std::vector<apptest::FakeShellAlerts::Shown> ended = EndedAlerts();
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].kind, apptest::FakeShellAlerts::Shown::kSheet);
    EXPECT_EQ(ended[0].alert.informativeText, QLatin1String(reason));
  }
};

// The end SIGINT and SIGTERM run, while presenting after a settings change: the
// setting reaches the settings file, the receiver hears the stop, and the session
// ends once the shell releases the delegate, as after the menu's Exit; the shell is
// asked to quit with 0 and no alert shows.
TEST_F(SessionEndRoadTest, TheSignalsEndStopsSavesAndEndsTheSession) {
  ASSERT_NO_FATAL_FAILURE(ConnectAndPresent());
  AppSetting* setting = AppSetting::defaultSetting();
  setting->setAutoSave(true);
  setting->m_iFPSConstraint = 23;

  // The receiver, as a real one, closes the presentation's channels when asked to
  // stop; the stand-in is asked from a worker while the end turns the loop.
  std::string stopHeard;
  std::string mediaStopped;
  std::thread receiver([&] {
    stopHeard = standIn_->Ask("wait-job OVC_CMD_StopFeature 1 " + std::to_string(kStartMs), kStartMs);
    mediaStopped = standIn_->Ask("stop-media");
  });
  delegate_->TerminateInOrder();
  receiver.join();
  EXPECT_EQ(stopHeard, "job yes");
  EXPECT_EQ(mediaStopped, "ok");
  EXPECT_EQ(alerts_.alerts().Quits(), std::vector<int>{0});

  // The shell then releases the delegate (windows first, as the rig's tear-down).
  const QString settingsFile = UserDefaults::standardUserDefaults()->Path();
  discovery_.reset();
  basic_.reset();
  server_ = nullptr;
  delegate_.reset();
  EXPECT_EQ(standIn_->Ask("wait-closed " + std::to_string(kStartMs), kStartMs), "closed yes");
  EXPECT_TRUE(EndedAlerts().empty());

  UserDefaults saved(settingsFile);
  EXPECT_TRUE(saved.boolForKey(QStringLiteral("AutoSave")));
  EXPECT_EQ(saved.integerForKey(QStringLiteral("FPSConstraint")), 23);
}

TEST_F(SessionEndRoadTest, AReceiverThatGoesAwayWhilePresentingEndsTheSessionWithOneAlert) {
  ASSERT_NO_FATAL_FAILURE(ConnectAndPresent());
  EXPECT_TRUE(EndedAlerts().empty());
  standIn_->Kill();
  ASSERT_NO_FATAL_FAILURE(ExpectOneEndedAlert("The connection to the receiver was lost."));
}

TEST_F(SessionEndRoadTest, AReceiverThatStopsAnsweringEndsTheSessionWithOneAlertSayingSo) {
  ASSERT_NO_FATAL_FAILURE(ConnectAndPresent());
  ASSERT_EQ(Ask("silent"), "ok");
  ASSERT_NO_FATAL_FAILURE(ExpectOneEndedAlert("The receiver stopped answering."));
}

// The receiver, still running, ends the session: it closes the connection and
// refuses its recovery. A reset in the middle of a message is a lost connection,
// though the receiver refuses the recovery as well.
TEST_F(SessionEndRoadTest, AReceiverThatEndsTheSessionEndsItWithOneAlertSayingSo) {
  ASSERT_NO_FATAL_FAILURE(ConnectAndPresent());
  ASSERT_EQ(Ask("end-session"), "ok");
  ASSERT_NO_FATAL_FAILURE(ExpectOneEndedAlert("The receiver ended the session."));
}

TEST_F(SessionEndRoadTest, AResetInTheMiddleOfAMessageIsALostConnection) {
  ASSERT_NO_FATAL_FAILURE(ConnectAndPresent());
  ASSERT_EQ(Ask("reset-session"), "ok");
  ASSERT_NO_FATAL_FAILURE(ExpectOneEndedAlert("The connection to the receiver was lost."));
}

}  // namespace session_end_road_test
