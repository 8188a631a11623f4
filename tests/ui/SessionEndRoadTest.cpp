// How a presentation's session ends, through the program's shell on the loopback
// network (the road rig: the application delegate with the program's windows over
// the real system and server objects, the receiver stand-in program on 127.0.0.1):
// - the end a signal asks for (the delegate's TerminateInOrder, which SIGINT and
//   SIGTERM run) saves a changed setting, stops the presentation with
//   "OVC_CMD_StopFeature" and ends the session, with no alert;
// - a receiver that goes away while presenting, stops answering or ends the
//   session itself ends the session with exactly one alert that says so; a reset
//   in the middle of a message is a lost connection. The alert is a real box, not
//   modal, in front of the discovery window the program returns to: the X server
//   stacks it above that window, and its WM_TRANSIENT_FOR names that window, so
//   that a window manager keeps it there too.
// - a second session that ends while the first one's alert is still open replaces
//   that alert: one session-end alert is mapped.
//
// Under the address sanitizer Qt runs on the test's Xvfb and the clicks go through
// the X server; under the thread sanitizer Qt stays offscreen and the clicks are Qt
// mouse events, while the desktop capture still reads the test's Xvfb.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QRect>
#include <QScreen>
#include <QString>
#include <QWidget>
#include <QWindow>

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
#include "core/ProgramExit.h"
#include "platform/DisplayPlatform.h"
#include "platform/DisplayServices.h"
#include "support/app/FakeShellAlerts.h"
#include "support/kit/KitTime.h"
#include "support/kit/LogCapture.h"
#include "support/receiver/StandInProgram.h"
#include "support/ui/WidgetClick.h"
#include "support/ui/XStacking.h"
#include "ui/AlertPresenter.h"
#include "ui/BasicPanelController.h"
#include "ui/CustomShapeButton.h"
#include "ui/DiscoveryPanelController.h"
#include "ui/RecordedAlerts.h"
#include "ui/ShellRoadRig.h"

namespace session_end_road_test {

constexpr char kCode[] = "5186";
// A session ends once its transport gives up on a receiver that went away or
// stopped answering (its keep-alive and a channel request that is not answered).
constexpr double kSessionEndSeconds = 90.0;

using uitest::kEndedMessage;
using uitest::kProgramCallMs;
using uitest::kStartMs;

class SessionEndRoadTest : public uitest::ShellRoad {
 protected:
  void SetUp() override {
    onScreen_ = InstallRecordedAlerts(uitest::RecordedAlerts::Modal::kRecordedOnly);
    StartRoad(uitest::RoadStart("QV_UI_SESSION_END_ROAD", "ui.session_end_road", kCode));
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(DefaultDisplayPlatform()->Displays()->IsAvailable()) << "the capture has no X display";
  }

  void TearDown() override {
    ShellRoad::TearDown();
    onScreen_.reset();
  }

  // Presenting captures the test's Xvfb through the process-wide display platform.
  bool CapturesDesktop() const override { return true; }

  // A typed address and the code, Connect, then Play answered by the receiver
  // starting the desktop: presenting.
  void ConnectAndPresent() {
    ASSERT_NO_FATAL_FAILURE(LogInByTypedAddress(kCode));
    ASSERT_NO_FATAL_FAILURE(PlayCarriedOut(Button("imPlay")));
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

  // The alert box on screen (a top-level box, whoever its parent is); null when
  // none is shown.
  static QMessageBox* ShownAlertBox() { return uitest::ShownBoxSaying(kEndedMessage); }

  // Waits for the session's end and for its one alert, with |reason|: a box, not
  // modal, in front of the discovery window and transient for it.
  void ExpectOneEndedAlert(const char* reason) {
    ASSERT_TRUE(Wait([&] { return server_->ConnectStatus() == 1; }, kSessionEndSeconds)) << "still connected";
    EXPECT_TRUE(Wait([&] { return !basic_->Panel()->isVisible() && Drawn(discovery_->Panel()); }));
    const std::vector<apptest::FakeShellAlerts::Shown> ended = EndedAlerts();
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].kind, apptest::FakeShellAlerts::Shown::kAbove);
    EXPECT_EQ(ended[0].alert.informativeText, QLatin1String(reason));

    QWidget* discovery = discovery_->Panel();
    ASSERT_TRUE(Wait([&] { return ShownAlertBox() != nullptr; })) << "no alert box";
    QMessageBox* box = ShownAlertBox();
    EXPECT_EQ(box->informativeText(), QLatin1String(reason));
    EXPECT_EQ(box->windowModality(), Qt::NonModal);
    ASSERT_NE(box->windowHandle(), nullptr);
    EXPECT_EQ(box->windowHandle()->transientParent(), discovery->windowHandle())
        << "the alert does not belong to the discovery window";
#if !defined(QV_TSAN_BUILD)
    // What the X server shows: the box mapped above the discovery window, with
    // the hint that keeps it there under a window manager.
    ASSERT_TRUE(Wait([&] { return Drawn(box); })) << "the alert box is not on the screen";
    uitest::SyncQtWithServer();
    const std::vector<uitest::XTopLevel> stack = uitest::MappedTopLevels(ScreenDisplay());
    const int boxAt = uitest::StackIndex(stack, box->winId());
    const int discoveryAt = uitest::StackIndex(stack, discovery->winId());
    ASSERT_GE(boxAt, 0) << "the alert box is not mapped";
    ASSERT_GE(discoveryAt, 0) << "the discovery window is not mapped";
    EXPECT_GT(boxAt, discoveryAt) << "the discovery window stands over the alert";
    EXPECT_EQ(stack[boxAt].transientFor, static_cast<unsigned long>(discovery->winId()));
    EXPECT_TRUE(stack[boxAt].frame.intersects(stack[discoveryAt].frame)) << "the alert is not on its window";
#endif
  }

  std::shared_ptr<uitest::RecordedAlerts> onScreen_;
};

// How the receiver goes: its stand-in's request ("kill": the program killed),
// and the reason the alert then gives.
struct EndingCase {
  const char* label;
  const char* request;
  const char* reason;
};

class SessionEndRoadEndingTest : public SessionEndRoadTest, public ::testing::WithParamInterface<EndingCase> {};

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

// A receiver that goes away while presenting, stops answering, or, still running,
// ends the session (it closes the connection and refuses its recovery): the
// session ends with one alert that says so, above the window the program returns
// to. A reset in the middle of a message is a lost connection, though the receiver
// refuses the recovery as well.
TEST_P(SessionEndRoadEndingTest, EndsTheSessionWithOneAlertAboveTheDiscoveryWindow) {
  const EndingCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(ConnectAndPresent());
  EXPECT_TRUE(EndedAlerts().empty());
  if (std::string(c.request) == "kill") {
    standIn_->Kill();
  } else {
    ASSERT_EQ(Ask(c.request), "ok");
  }
  ASSERT_NO_FATAL_FAILURE(ExpectOneEndedAlert(c.reason));
}

// The receiver ends the session; its alert is left open (moved aside, off the
// discovery window, as a user may) while the user connects again from the window
// and the receiver ends that session too: the newer end's alert replaces the
// older one, so one session-end alert is mapped, above the discovery window.
TEST_F(SessionEndRoadTest, ANewerEndReplacesTheOpenSessionEndAlert) {
  ASSERT_NO_FATAL_FAILURE(LogInByTypedAddress(kCode));
  ASSERT_EQ(Ask("end-session"), "ok");
  ASSERT_NO_FATAL_FAILURE(ExpectOneEndedAlert("The receiver ended the session."));
  QMessageBox* first = ShownAlertBox();
  ASSERT_NE(first, nullptr);
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  first->move(screen.right() - first->width(), screen.bottom() - first->height());
#if !defined(QV_TSAN_BUILD)
  // The clicks go through the X server: the alert must not take them.
  ASSERT_FALSE(first->frameGeometry().intersects(discovery_->Panel()->frameGeometry()))
      << "the screen has no room beside the discovery window";
#endif

  ASSERT_NO_FATAL_FAILURE(LogInByTypedAddress(kCode));
  ASSERT_EQ(Ask("end-session"), "ok");
  ASSERT_TRUE(Wait([&] { return server_->ConnectStatus() == 1; }, kSessionEndSeconds)) << "still connected";
  ASSERT_TRUE(Wait([&] { return EndedAlerts().size() == 2; })) << "the second end has no alert";
  EXPECT_TRUE(Wait([&] { return Drawn(discovery_->Panel()); }));
  std::vector<QMessageBox*> shown;
  const auto countShown = [&] {
    shown.clear();
    for (QWidget* window : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(window);
      if (box != nullptr && box->isVisible() && box->text() == QLatin1String(kEndedMessage)) shown.push_back(box);
    }
    return shown.size();
  };
  EXPECT_TRUE(Wait([&] { return countShown() == 1; })) << countShown() << " session-end alerts shown";
#if !defined(QV_TSAN_BUILD)
  ASSERT_FALSE(shown.empty());
  QMessageBox* box = shown.front();
  ASSERT_TRUE(Wait([&] { return Drawn(box); })) << "the alert box is not on the screen";
  uitest::SyncQtWithServer();
  const std::vector<uitest::XTopLevel> stack = uitest::MappedTopLevels(ScreenDisplay());
  int mapped = 0;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    auto* other = qobject_cast<QMessageBox*>(window);
    if (other == nullptr || other->text() != QLatin1String(kEndedMessage) || other->internalWinId() == 0) continue;
    mapped += uitest::StackIndex(stack, other->internalWinId()) >= 0 ? 1 : 0;
  }
  EXPECT_EQ(mapped, 1) << "session-end alerts mapped";
  EXPECT_GT(uitest::StackIndex(stack, box->winId()), uitest::StackIndex(stack, discovery_->Panel()->winId()))
      << "the discovery window stands over the alert";
#endif
}

// After the receiver ended the session, the discovery window's Exit is the
// program's one Exit: it begins (and says so) before the program quits once.
TEST_F(SessionEndRoadTest, TheDiscoveryWindowsExitAfterTheEndIsTheProgramsExit) {
  ASSERT_NO_FATAL_FAILURE(LogInByTypedAddress(kCode));
  ASSERT_EQ(Ask("end-session"), "ok");
  ASSERT_NO_FATAL_FAILURE(ExpectOneEndedAlert("The receiver ended the session."));
  qvtest::LogCapture log(talk_base::LS_INFO, true);
  discovery_->ExitApp();
  EXPECT_EQ(log.Count("Exit begins"), 1) << "the discovery window's Exit passed by the program's Exit";
  EXPECT_TRUE(ProgramExitBegun());
  EXPECT_EQ(alerts_.alerts().Quits(), std::vector<int>{0});
}

INSTANTIATE_TEST_SUITE_P(
    Endings, SessionEndRoadEndingTest,
    ::testing::Values(EndingCase{"GoesAway", "kill", "The connection to the receiver was lost."},
                      EndingCase{"StopsAnswering", "silent", "The receiver stopped answering."},
                      EndingCase{"EndsTheSession", "end-session", "The receiver ended the session."},
                      EndingCase{"ResetMidMessage", "reset-session", "The connection to the receiver was lost."}),
    [](const ::testing::TestParamInfo<EndingCase>& info) { return std::string(info.param.label); });

}  // namespace session_end_road_test
