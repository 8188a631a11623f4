// What the user sees when a session ends while a control panel has an alert open,
// or while it asks the receiver on its own, through the program's shell on the
// loopback network (the road rig, the receiver stand-in program on 127.0.0.1),
// every alert a real box, the panels' modal ones included:
// - the receiver's end of the session meets the panel's own question of the
//   receiver's attributes (the playback controller refuses it, the end not yet
//   heard): the question is logged, not told; only the session's alert shows, on
//   top of the X stack with the keyboard, and no panel comes after it, whether
//   the alert is closed by a click or by Return;
// - the "did not pause" alert is open when the receiver goes away: the session's
//   end closes it first, so that only the session's alert is left, on top, with
//   the keyboard.
// Once the session's alert is closed, the keyboard goes back to the discovery
// window beneath it, into its code field (without a window manager the X server
// would leave it on the root window).
// A box of the ended session still shown once the session's alert is (it would
// hold the keyboard below the discovery window) is noted and closed by the test,
// so that a fault ends in a failure, not a hang.
//
// Under the address sanitizer Qt runs on the test's Xvfb and the clicks and keys
// go through the X server; under the thread sanitizer Qt stays offscreen, they are
// Qt events, and the X server's view is not checked.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <QVariantMap>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/AppDelegate.h"
#include "app/AppSetting.h"
#include "app/FacadeSelectors.h"
#include "app/OVCServer.h"
#include "app/QVPBCAppleTranslator.h"
#include "platform/InputInjector.h"
#include "support/app/FakeShellAlerts.h"
#include "support/kit/KitTime.h"
#include "support/kit/LogCapture.h"
#include "support/receiver/StandInProgram.h"
#include "support/ui/WidgetClick.h"
#include "support/ui/XStacking.h"
#include "ui/AdminControlPanelController.h"
#include "ui/AlertPresenter.h"
#include "ui/BasicPanelController.h"
#include "ui/CustomShapeButton.h"
#include "ui/DiscoveryPanelController.h"
#include "ui/RecordedAlerts.h"
#include "ui/ShellRoadRig.h"

namespace session_end_alerts_road_test {

constexpr char kCode[] = "6273";
// A session ends once its transport gives up on a receiver that went away.
constexpr double kSessionEndSeconds = 90.0;
// A suspend the receiver accepts and never carries out is told after this long.
constexpr double kRoadSuspendFollowWaitSeconds = 3.0;

constexpr char kNotPaused[] = "The receiver did not pause the presentation; the screen is still being shown.";

using uitest::kEndedMessage;
using uitest::kProgramCallMs;
using uitest::ShownBoxes;

QMessageBox* EndedBox() { return uitest::ShownBoxSaying(kEndedMessage); }

std::string Describe(const QMessageBox* box) {
  return (box->text() + QStringLiteral(" / ") + box->informativeText()).toStdString();
}

// How the session's alert is closed.
enum class Close { kClick, kReturn };

class SessionEndAlertsRoadTest : public uitest::ShellRoad, public ::testing::WithParamInterface<Close> {
 protected:
  void SetUp() override {
    real_ = InstallRecordedAlerts(uitest::RecordedAlerts::Modal::kOnScreen);
    uitest::ShellRoadStart start =
        uitest::RoadStart("QV_UI_SESSION_END_ALERTS_ROAD", "ui.session_end_alerts_road", kCode);
    start.standInArguments = {"--unfollowed-suspend", "1"};
    start.system = [](QVSystemOptions* system) { system->suspendFollowWaitSeconds = kRoadSuspendFollowWaitSeconds; };
    StartRoad(std::move(start));
    if (IsSkipped() || HasFatalFailure()) return;
    // Runs inside every loop, a modal box's included: once the session's alert
    // shows, another box still shown belongs to the ended session.
    watch_ = std::make_unique<QTimer>();
    QObject::connect(watch_.get(), &QTimer::timeout, [this] {
      if (step_ && step_()) step_ = nullptr;
      if (EndedBox() == nullptr) return;
      for (QMessageBox* box : ShownBoxes()) {
        if (box->text() == QLatin1String(kEndedMessage)) continue;
        leftOpen_.push_back(Describe(box));
        box->done(-1);
      }
    });
    watch_->start(20);
  }

  void TearDown() override {
    watch_.reset();
    ShellRoad::TearDown();
    real_.reset();
  }

  bool CapturesDesktop() const override { return true; }

  // After the session's end: its one alert, no other box, no panel; the alert on
  // top of the X stack with the keyboard; closed as |close| says, after which no
  // panel and no box shows.
  void ExpectOnlyTheSessionsAlert(Close close) {
    ASSERT_TRUE(Wait([&] { return server_->ConnectStatus() == 1; }, kSessionEndSeconds)) << "still connected";
    ASSERT_TRUE(Wait([&] { return EndedBox() != nullptr; })) << "no session alert";
    EXPECT_TRUE(leftOpen_.empty()) << "left open after the session's end: " << leftOpen_.front();
    QMessageBox* box = EndedBox();
    for (QMessageBox* other : ShownBoxes()) EXPECT_EQ(other, box) << "also shown: " << Describe(other);
    std::shared_ptr<AdminControlPanelController> admin = delegate_->GetAdminControlPanelController();
    auto* adminCore = dynamic_cast<qvui::ControlPanelCore*>(admin.get());
    const auto panelShown = [&] {
      return (basic_->Panel() != nullptr && basic_->Panel()->isVisible()) ||
             (adminCore != nullptr && adminCore->Window() != nullptr && adminCore->Window()->isVisible());
    };
    EXPECT_FALSE(panelShown()) << "a panel of the ended session shows";
#if !defined(QV_TSAN_BUILD)
    ASSERT_TRUE(Wait([&] { return Drawn(box); })) << "the alert box is not on the screen";
    uitest::SyncQtWithServer();
    const std::vector<uitest::XTopLevel> stack = uitest::MappedTopLevels(ScreenDisplay());
    const int boxAt = uitest::StackIndex(stack, box->winId());
    ASSERT_GE(boxAt, 0) << "the alert box is not mapped";
    EXPECT_EQ(boxAt, static_cast<int>(stack.size()) - 1) << "a window stands over the alert";
    EXPECT_TRUE(Wait([&] { return uitest::KeyboardFocus(ScreenDisplay()) == box->winId(); }))
        << "the alert does not hold the keyboard";
#endif
    if (close == Close::kClick) {
      ASSERT_NO_FATAL_FAILURE(uitest::ClickWidget(clicks_.get(), box->defaultButton()));
    } else if (clicks_ != nullptr) {
      ASSERT_EQ(clicks_->Key(uitest::kReturnKey, true, 0), InputOutcome::kDone);
      ASSERT_EQ(clicks_->Key(uitest::kReturnKey, false, 0), InputOutcome::kDone);
    } else {
      QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
      QApplication::sendEvent(box->focusWidget() != nullptr ? box->focusWidget() : box, &press);
    }
    EXPECT_TRUE(Wait([&] { return ShownBoxes().empty(); })) << "the alert stays";
    EXPECT_TRUE(Drawn(discovery_->Panel()));
#if !defined(QV_TSAN_BUILD)
    // The keyboard goes back to the window beneath, into its code field (the
    // typed address is the receiver chosen), as when the window was shown.
    QWidget* discovery = discovery_->Panel();
    auto* code = discovery->findChild<QLineEdit*>(QStringLiteral("m_LoginCode"));
    ASSERT_NE(code, nullptr);
    EXPECT_TRUE(Wait(
        [&] {
          uitest::SyncQtWithServer();
          return uitest::KeyboardFocus(ScreenDisplay()) == discovery->winId() && QApplication::focusWidget() == code;
        },
        qvtest::kLongWaitSeconds))
        << "the keyboard did not go back to the discovery window's code field (X focus "
        << uitest::KeyboardFocus(ScreenDisplay()) << ", the window " << discovery->winId() << ")";
#endif
    EXPECT_FALSE(panelShown()) << "a panel came after the alert";
    size_t ended = 0;
    for (const auto& shown : alerts_.alerts().Alerts()) {
      if (shown.alert.messageText == QLatin1String(kEndedMessage)) ++ended;
    }
    EXPECT_EQ(ended, 1u);
  }

  std::shared_ptr<uitest::RecordedAlerts> real_;
  std::unique_ptr<QTimer> watch_;
  // Run by the watch until it answers true (from inside any loop).
  std::function<bool()> step_;
  std::vector<std::string> leftOpen_;
};

// Logged in, the basic panel's question answered; the receiver then ends the
// session, and this thread does not turn its loop until the playback controller
// refuses to send: the end is not yet heard when the admin panel is shown (as the
// admin login's success shows it), and its own question of the receiver's
// attributes is refused. Nothing tells it; the session's end then comes with its
// one alert.
TEST_P(SessionEndAlertsRoadTest, TheEndMeetingThePanelsOwnQuestionLeavesOnlyItsAlert) {
  ASSERT_NO_FATAL_FAILURE(LogInByTypedAddress(kCode));
  ASSERT_EQ(Ask("wait-command GetPlayerAttributes 1 " + std::to_string(kProgramCallMs), kProgramCallMs),
            "command yes");
  std::shared_ptr<AdminControlPanelController> admin = delegate_->GetAdminControlPanelController();
  auto* adminCore = dynamic_cast<qvui::ControlPanelCore*>(admin.get());
  ASSERT_NE(adminCore, nullptr);
  const size_t modalsBefore = alerts_.alerts().Count(apptest::FakeShellAlerts::Shown::kModal);
  qvtest::LogCapture log(talk_base::LS_INFO, true);

  // Not through Ask: the loop must not turn.
  ASSERT_EQ(standIn_->Ask("end-session", kProgramCallMs), "ok");
  bool refused = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(static_cast<int>(kSessionEndSeconds));
  while (!refused && std::chrono::steady_clock::now() < deadline) {
    QVPBCAppleTranslator* controller = server_->PlaybackController();
    QVariantMap arg;
    arg.insert(QStringLiteral("Cal_Statistics"), false);
    refused = controller == nullptr ||
              !controller->IssueCommand2Peer(QStringLiteral("QVS_Command_Cal_Statistics"), arg, TwoObjectSelector());
    if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(refused) << "the playback controller still sends";
  ASSERT_EQ(server_->ConnectStatus(), 0) << "the end was heard already";

  AppSetting::defaultSetting()->m_AdmControlPanelScheme = 1;
  delegate_->ShowAdminControlPanel();
  EXPECT_TRUE(log.Contains("the panel's own GetPlayerAttributes failed (-10); not shown"))
      << "the admin panel's question was not refused";
  ASSERT_NO_FATAL_FAILURE(ExpectOnlyTheSessionsAlert(GetParam()));
  EXPECT_EQ(alerts_.alerts().Count(apptest::FakeShellAlerts::Shown::kModal), modalsBefore)
      << "the refused question was told";
}

// Presenting, a pause the receiver accepts and never carries out: its alert is
// open (its own loop turning) when the receiver goes away. The session's end
// closes it before its own alert shows.
TEST_P(SessionEndAlertsRoadTest, TheNotPausedAlertOpenWhenTheReceiverGoesLeavesOnlyTheSessionsAlert) {
  ASSERT_NO_FATAL_FAILURE(LogInByTypedAddress(kCode));
  CustomShapeButton* play = Button("imPlay");
  ASSERT_NO_FATAL_FAILURE(PlayCarriedOut(play));
  ASSERT_TRUE(Wait([&] { return play->isEnabled() && basic_->m_CurrentFeatureState() == 2; }));

  // Once the alert shows, the receiver goes (from inside the alert's loop).
  bool killed = false;
  step_ = [&] {
    for (QMessageBox* box : ShownBoxes()) {
      if (box->informativeText() != QLatin1String(kNotPaused)) continue;
      standIn_->Kill();
      killed = true;
      return true;
    }
    return false;
  };
  ASSERT_NO_FATAL_FAILURE(uitest::ClickWidget(clicks_.get(), play));
  ASSERT_TRUE(Wait([&] { return killed; }, kSessionEndSeconds)) << "no not-paused alert";
  ASSERT_NO_FATAL_FAILURE(ExpectOnlyTheSessionsAlert(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Closes, SessionEndAlertsRoadTest, ::testing::Values(Close::kClick, Close::kReturn),
                         [](const ::testing::TestParamInfo<Close>& info) {
                           return std::string(info.param == Close::kClick ? "ByClick" : "ByReturn");
                         });

}  // namespace session_end_alerts_road_test
