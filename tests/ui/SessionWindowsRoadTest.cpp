// The windows a control panel opened for a session, left open when the session
// ends, through the program's shell on the loopback network (the road rig: the
// application delegate with the program's windows over the real system and server
// objects, the receiver stand-in program on 127.0.0.1, every alert a real box).
// Each row opens one kind of window as the user does (the panel's close question,
// the admin panel's "disable conference mode?" question, the change-password
// question, the About window, the Web Page alert, the admin login window and its
// alert, the set-password window, the area selection), then the receiver ends the
// session (or goes away, where the Wi-Fi reconnect is to fail). The session's end
// closes that window before its alert shows, none of it answering; after Return on
// the alert the X server maps only the window the user returns to (the new panel
// where the Wi-Fi reconnect logged in again), none of it transient for a panel or
// modal; and the next session's panel works: Play reaches the receiver,
// its close asks anew, and (the area row) its "Mirror Specific Area" opens a
// selection: the area mirroring ended with the session.
//
// A window of the ended session still shown once the road has settled is noted
// (and the About window, whose loop would hold the test, closed) so that a fault
// ends in a failure, not a hang.
//
// What it checks is the X server's view: under the thread sanitizer, where Qt
// stays offscreen, it is skipped.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/AppDelegate.h"
#include "app/AppSetting.h"
#include "app/BelongingsRecordApple.h"
#include "app/OVCServer.h"
#include "app/QVSystem.h"
#include "app/ShellAlerts.h"
#include "platform/InputInjector.h"
#include "support/app/FakeShellAlerts.h"
#include "support/kit/KitTime.h"
#include "support/receiver/StandInProgram.h"
#include "support/ui/WidgetClick.h"
#include "support/ui/XStacking.h"
#include "ui/AdminAuthWindowController.h"
#include "ui/AdminControlPanelController.h"
#include "ui/AlertPresenter.h"
#include "ui/AreaSelectView.h"
#include "ui/BasicPanel.h"
#include "ui/BasicPanelController.h"
#include "ui/ControlPanelWindow.h"
#include "ui/CustomShapeButton.h"
#include "ui/DiscoveryPanelController.h"
#include "ui/LoginCodeWindowController.h"
#include "ui/PeerPropertyEditController.h"
#include "ui/RecordedAlerts.h"
#include "ui/SetAdmPwdWinController.h"
#include "ui/ShellRoadRig.h"
#include "ui/WifiConnectionRoad.h"
#include "ui/WifiPairingPanel.h"
#include "ui/WifiPairingPanelController.h"

namespace session_windows_road_test {

constexpr char kCode[] = "6283";
constexpr char kReceiverName[] = "QRX-SessionWindows";
constexpr char kConnectionError[] = "Connection Error";
// The transport gives up on a receiver that went away once its recovery is refused.
constexpr double kSessionEndSeconds = 90.0;
// Play's job reaches the receiver: a bound that only catches a panel that sends
// nothing (a slow, sanitized machine).
constexpr int kPlayReachesMs = 15000;

using uitest::kEndedMessage;
using uitest::kProgramCallMs;
using uitest::kReturnKey;
// Escape on a Mac keyboard (the input injector's key codes).
constexpr int32_t kEscapeKey = 53;

enum class Kind {
  kCloseQuestion,
  kDisableConferenceQuestion,
  kChangePasswordQuestion,
  kAbout,
  kWebPageAlert,
  kAdminLogin,
  kAdminLoginAlert,
  kSetPassword,
  kAreaSelection,
};

enum class Road { kDiscovery, kWifiReconnectFails, kWifiReconnectSucceeds };

struct Row {
  Road road;
  Kind kind;
};

std::string KindName(Kind kind) {
  switch (kind) {
    case Kind::kCloseQuestion: return "CloseQuestion";
    case Kind::kDisableConferenceQuestion: return "DisableConferenceQuestion";
    case Kind::kChangePasswordQuestion: return "ChangePasswordQuestion";
    case Kind::kAbout: return "About";
    case Kind::kWebPageAlert: return "WebPageAlert";
    case Kind::kAdminLogin: return "AdminLogin";
    case Kind::kAdminLoginAlert: return "AdminLoginAlert";
    case Kind::kSetPassword: return "SetPassword";
    case Kind::kAreaSelection: return "AreaSelection";
  }
  return "Unknown";
}

std::string RoadName(Road road) {
  switch (road) {
    case Road::kDiscovery: return "Discovery";
    case Road::kWifiReconnectFails: return "WifiReconnectFails";
    case Road::kWifiReconnectSucceeds: return "WifiReconnectSucceeds";
  }
  return "Unknown";
}

using uitest::ShownBoxes;

QMessageBox* EndedBox() { return uitest::ShownBoxSaying(kEndedMessage); }

// A shown box on a window (a sheet) but the session's alert.
QMessageBox* ShownSheet() {
  for (QMessageBox* box : ShownBoxes()) {
    if (box->text() != QLatin1String(kEndedMessage) && box->parentWidget() != nullptr) return box;
  }
  return nullptr;
}

class SessionWindowsRoadTest : public uitest::ShellRoad, public ::testing::WithParamInterface<Row> {
 protected:
  // Where the row is: the kind asked for, open, the session's end asked, and the
  // road settled after it (the test body waits for that, from any loop).
  enum class Phase { kLoggedIn, kOpening, kEnding, kSettled };

  void SetUp() override {
#if defined(QV_TSAN_BUILD)
    GTEST_SKIP() << "reads the X server's stacking; Qt is offscreen under the thread sanitizer";
#else
    real_ = InstallRecordedAlerts(uitest::RecordedAlerts::Modal::kOnScreen);
    uitest::ShellRoadStart start = uitest::RoadStart("QV_UI_SESSION_WINDOWS_ROAD", "ui.session_windows_road", kCode);
    start.wifiPairing = GetParam().road != Road::kDiscovery;
    start.noBrowser = true;
    StartRoad(std::move(start));
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NE(clicks_, nullptr);
    // Runs inside every loop, the About window's and a modal alert's included.
    watch_ = std::make_unique<QTimer>();
    QObject::connect(watch_.get(), &QTimer::timeout, [this] { Watch(); });
    watch_->start(20);
#endif
  }

  void TearDown() override {
    watch_.reset();
    ShellRoad::TearDown();
    real_.reset();
  }

  void ReleaseWindows() override { admin_.reset(); }

  bool WifiRoad() const { return GetParam().road != Road::kDiscovery; }

  qvui::ControlPanelCore* AdminCore() {
    if (admin_ == nullptr) admin_ = delegate_->GetAdminControlPanelController();
    return dynamic_cast<qvui::ControlPanelCore*>(admin_.get());
  }

  void PressReturn() {
    ASSERT_EQ(clicks_->Key(kReturnKey, true, 0), InputOutcome::kDone);
    ASSERT_EQ(clicks_->Key(kReturnKey, false, 0), InputOutcome::kDone);
  }

  // The receiver listed in the pairing window, Select, its code, OK.
  void LogInThroughTheWifiWindow() {
    ASSERT_NO_FATAL_FAILURE(ChooseStandInInTheWifiWindow(kReceiverName, kCode));
    ASSERT_TRUE(Wait([&] { return server_->ConnectStatus() == 0; })) << "no login";
    ASSERT_TRUE(Wait([&] { return Drawn(basic_->Panel()); })) << "no basic panel";
  }

  // Opens the row's kind as the user does; a kind that turns a loop of its own
  // (the About window) returns once the watch has ended the session and settled.
  void Open() {
    ControlPanelWindow* panel = basic_->Panel();
    switch (GetParam().kind) {
      case Kind::kCloseQuestion:
        ASSERT_NO_FATAL_FAILURE(uitest::ClickWidget(clicks_.get(), panel->imClose()));
        break;
      case Kind::kDisableConferenceQuestion: {
        AppSetting::defaultSetting()->m_AdmControlPanelScheme = 1;
        delegate_->ShowAdminControlPanel();
        qvui::ControlPanelCore* admin = AdminCore();
        ASSERT_NE(admin, nullptr);
        ASSERT_TRUE(Wait([&] { return Drawn(admin->Window()); })) << "no admin panel";
        ASSERT_NO_FATAL_FAILURE(uitest::ClickWidget(clicks_.get(), admin->Window()->imClose()));
        break;
      }
      case Kind::kChangePasswordQuestion:
      case Kind::kSetPassword:
        ASSERT_NE(panel->menuChangePwd(), nullptr);
        panel->menuChangePwd()->trigger();
        break;
      case Kind::kAbout:
        ASSERT_NO_FATAL_FAILURE(uitest::ClickWidget(clicks_.get(), panel->imAbout()));
        break;
      case Kind::kWebPageAlert:
        basic_->webRemote();
        break;
      case Kind::kAdminLogin:
      case Kind::kAdminLoginAlert:
        ASSERT_NE(panel->menuEnableConfCtrl(), nullptr);
        panel->menuEnableConfCtrl()->trigger();
        break;
      case Kind::kAreaSelection:
        basic_->setMirrorArea();
        break;
    }
  }

  // The row's window once it is open; null before.
  QWidget* OpenWindow() {
    switch (GetParam().kind) {
      case Kind::kCloseQuestion:
      case Kind::kDisableConferenceQuestion:
      case Kind::kChangePasswordQuestion:
      case Kind::kWebPageAlert:
        return ShownSheet();
      case Kind::kAbout: {
        PeerPropertyEditController* about = basic_->myEditController();
        QDialog* sheet = about != nullptr ? about->Sheet() : nullptr;
        return sheet != nullptr && Drawn(sheet) ? sheet : nullptr;
      }
      case Kind::kAdminLogin: {
        AdminAuthWindowController* login = basic_->m_pAdminAuthWindowController();
        auto* window = login != nullptr ? dynamic_cast<QWidget*>(login->window()) : nullptr;
        return Drawn(window) ? window : nullptr;
      }
      case Kind::kAdminLoginAlert: {
        AdminAuthWindowController* login = basic_->m_pAdminAuthWindowController();
        auto* window = login != nullptr ? dynamic_cast<QWidget*>(login->window()) : nullptr;
        if (!Drawn(window)) return nullptr;
        if (!loginAlertAsked_) {
          // A name that is not the administrator's: its alert is a sheet on the
          // login window.
          loginAlertAsked_ = true;
          login->AdminNameText()->setText(QStringLiteral("not-the-admin"));
          login->btnOKClick();
        }
        return ShownSheet();
      }
      case Kind::kSetPassword: {
        // The question first, answered Yes; then the window.
        if (QMessageBox* question = ShownSheet(); question != nullptr && !questionAnswered_) {
          questionAnswered_ = true;
          question->defaultButton()->click();
          return nullptr;
        }
        SetAdmPwdWinController* password = basic_->m_pSetAdmPwdWinController();
        auto* window = password != nullptr ? dynamic_cast<QWidget*>(password->window()) : nullptr;
        return Drawn(window) ? window : nullptr;
      }
      case Kind::kAreaSelection: {
        AreaSelectView* area = basic_->AreaSelectWindow();
        return Drawn(area) ? area : nullptr;
      }
    }
    return nullptr;
  }

  // The windows the user may see once the road settled: the one returned to, the
  // session's alert, and the new panel where the reconnect logged in again.
  bool Allowed(QWidget* window) {
    if (window == EndedBox()) return true;
    if (discovery_ != nullptr && window == discovery_->Panel()) return true;
    if (wifi_ != nullptr && window == wifi_->Panel()) return true;
    return GetParam().road == Road::kWifiReconnectSucceeds && window == basic_->Panel();
  }

  bool Settled() {
    if (EndedBox() == nullptr) return false;
    switch (GetParam().road) {
      case Road::kDiscovery:
        return server_->ConnectStatus() == 1;
      case Road::kWifiReconnectFails:
        return server_->ConnectStatus() == 1 && wifi_->Road().CurrentStep() == qvui::WifiRoadStep::kIdle &&
               connectionErrors_ > 0 && qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) == nullptr;
      case Road::kWifiReconnectSucceeds:
        return server_->ConnectStatus() == 0 && Drawn(basic_->Panel()) &&
               wifi_->Road().CurrentStep() == qvui::WifiRoadStep::kIdle;
    }
    return false;
  }

  void Watch() {
    // The failed reconnect's own alert is answered, as the user would.
    if (auto* modal = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        modal != nullptr && modal->text() == QLatin1String(kConnectionError) && modal->isVisible()) {
      ++connectionErrors_;
      modal->done(0);
      return;
    }
    if (phase_ == Phase::kOpening && OpenWindow() != nullptr) {
      phase_ = Phase::kEnding;
      if (GetParam().road == Road::kWifiReconnectFails) {
        standIn_->Kill();
      } else {
        ended_ = standIn_->Ask("end-session", kProgramCallMs) == "ok";
      }
      return;
    }
    if (phase_ != Phase::kEnding || !Settled()) return;
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (!window->isVisible() || Allowed(window)) continue;
      auto* box = qobject_cast<QMessageBox*>(window);
      leftOpen_.push_back(box != nullptr ? (box->text() + QStringLiteral(" / ") + box->informativeText()).toStdString()
                                         : window->objectName().toStdString() + " (" +
                                               window->metaObject()->className() + ")");
    }
    // Its loop holds the test: closed as Cancel would.
    PeerPropertyEditController* about = basic_->myEditController();
    if (about != nullptr && about->Sheet() != nullptr && about->Sheet()->isVisible()) about->cancel();
    phase_ = Phase::kSettled;
  }

  // After Return on the session's alert: the X server maps the window returned to
  // (and the new panel where the reconnect logged in again) only, none of them
  // transient for a panel or modal.
  void ExpectOnlyTheReturnedToWindowMapped() {
    QMessageBox* box = EndedBox();
    ASSERT_NE(box, nullptr);
    const unsigned long boxId = box->winId();
    EXPECT_TRUE(Wait([&] { return uitest::KeyboardFocus(ScreenDisplay()) == boxId; }))
        << "the session-end alert does not hold the keyboard";
    ASSERT_NO_FATAL_FAILURE(PressReturn());
    ASSERT_TRUE(Wait([&] { return EndedBox() == nullptr; })) << "Return did not close the session-end alert";
    std::set<unsigned long> allowed;
    QWidget* returnedTo = discovery_ != nullptr ? static_cast<QWidget*>(discovery_->Panel()) : wifi_->Panel();
    allowed.insert(returnedTo->winId());
    std::set<unsigned long> panels;
    panels.insert(basic_->Panel()->winId());
    if (qvui::ControlPanelCore* admin = AdminCore(); admin != nullptr && admin->Window() != nullptr) {
      panels.insert(admin->Window()->winId());
    }
    if (GetParam().road == Road::kWifiReconnectSucceeds) allowed.insert(basic_->Panel()->winId());
    std::vector<uitest::XTopLevel> stack;
    // The X server done with what the box's close asked.
    uitest::SyncQtWithServer();
    EXPECT_TRUE(Wait([&] {
      uitest::SyncQtWithServer();
      stack = uitest::MappedTopLevels(ScreenDisplay());
      for (const uitest::XTopLevel& window : stack) {
        if (allowed.count(window.id) == 0) return false;
      }
      return true;
    }, 5.0)) << stack.size() << " windows mapped";
    for (const uitest::XTopLevel& window : stack) {
      EXPECT_TRUE(allowed.count(window.id) > 0) << "window " << window.id << " of " << window.frame.width() << "x"
                                                << window.frame.height() << " is mapped";
      EXPECT_EQ(panels.count(window.transientFor), 0u) << "window " << window.id << " is transient for a panel";
      EXPECT_FALSE(window.modal) << "window " << window.id << " is modal";
    }
    // Where the reconnect logged in again, its panel stands in place of the window.
    if (GetParam().road == Road::kWifiReconnectSucceeds) {
      EXPECT_GE(uitest::StackIndex(stack, basic_->Panel()->winId()), 0) << "the new panel is not mapped";
    } else {
      EXPECT_GE(uitest::StackIndex(stack, returnedTo->winId()), 0) << "the window returned to is not mapped";
    }
  }

  // The area mirroring ended with the session: the next session's "Mirror
  // Specific Area" opens a selection, which takes the keyboard; Escape closes it
  // and ends the area mirroring again.
  void ExpectTheNextAreaStartOpensASelection() {
    QAction* area = basic_->Panel()->menuMirrorSpecificArea();
    ASSERT_NE(area, nullptr);
    area->trigger();
    AreaSelectView* selection = nullptr;
    ASSERT_TRUE(Wait([&] {
      selection = basic_->AreaSelectWindow();
      return Drawn(selection);
    }, qvtest::kLongWaitSeconds)) << "the next session's area start opened no selection";
    const unsigned long selectionId = selection->winId();
    EXPECT_TRUE(Wait([&] { return uitest::KeyboardFocus(ScreenDisplay()) == selectionId; }))
        << "the selection does not hold the keyboard";
    ASSERT_EQ(clicks_->Key(kEscapeKey, true, 0), InputOutcome::kDone);
    ASSERT_EQ(clicks_->Key(kEscapeKey, false, 0), InputOutcome::kDone);
    ASSERT_TRUE(Wait([&] { return !Drawn(basic_->AreaSelectWindow()); })) << "Escape did not close the selection";
  }

  // The next session's panel works: Play reaches the receiver, and its close asks.
  void ExpectTheNextPanelWorks() {
    auto* play = basic_->Panel()->imPlay();
    ASSERT_TRUE(Wait([&] { return play->isVisible() && play->isEnabled(); })) << "no Play";
    ASSERT_NO_FATAL_FAILURE(uitest::ClickWidget(clicks_.get(), play));
    EXPECT_EQ(Ask("wait-job KZ_CMD_Transfer 1 " + std::to_string(kPlayReachesMs), kPlayReachesMs), "job yes")
        << "Play did not reach the receiver";
    if (HasFailure()) return;
    ASSERT_EQ(Ask("host-start", kProgramCallMs), "code 0");
    ASSERT_TRUE(Wait([&] { return server_->FeatureStatus() == 2; })) << "not presenting";
    ASSERT_NO_FATAL_FAILURE(uitest::ClickWidget(clicks_.get(), basic_->Panel()->imClose()));
    QMessageBox* question = nullptr;
    EXPECT_TRUE(Wait([&] {
      question = ShownSheet();
      return question != nullptr && Drawn(question);
    })) << "the panel's close asks nothing";
    if (question == nullptr) return;
    EXPECT_EQ(question->parentWidget()->window(), basic_->Panel());
    // No: the program goes on.
    question->done(-1);
    ASSERT_TRUE(Wait([&] { return ShownSheet() == nullptr; }));
    basic_->imStop_Click();
    EXPECT_TRUE(Wait([&] { return server_->FeatureStatus() == 5; })) << "the presentation did not stop";
  }

  std::shared_ptr<uitest::RecordedAlerts> real_;
  std::shared_ptr<AdminControlPanelController> admin_;
  std::unique_ptr<QTimer> watch_;
  Phase phase_ = Phase::kLoggedIn;
  bool ended_ = false;
  bool loginAlertAsked_ = false;
  bool questionAnswered_ = false;
  int connectionErrors_ = 0;
  std::vector<std::string> leftOpen_;
};

TEST_P(SessionWindowsRoadTest, TheSessionsEndClosesItsWindowAndTheNextPanelWorks) {
  if (WifiRoad()) {
    ASSERT_NO_FATAL_FAILURE(LogInThroughTheWifiWindow());
  } else {
    ASSERT_NO_FATAL_FAILURE(LogInByTypedAddress(kCode));
  }
  // The panel's own question of the receiver's attributes answered first.
  ASSERT_EQ(Ask("wait-command GetPlayerAttributes 1 " + std::to_string(kProgramCallMs), kProgramCallMs),
            "command yes");
  phase_ = Phase::kOpening;
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_TRUE(Wait([&] { return phase_ == Phase::kSettled; }, kSessionEndSeconds))
      << "the road did not settle after the session's end (phase " << static_cast<int>(phase_) << ")";
  if (GetParam().road != Road::kWifiReconnectFails) {
    EXPECT_TRUE(ended_) << "the stand-in did not end the session";
  }
  EXPECT_TRUE(leftOpen_.empty()) << "left open after the session's end: " << leftOpen_.front();
  ASSERT_NO_FATAL_FAILURE(ExpectOnlyTheReturnedToWindowMapped());

  switch (GetParam().road) {
    case Road::kDiscovery: {
      // The address stays typed; the code field was emptied with the session.
      auto* field = discovery_->Panel()->findChild<QLineEdit*>(QStringLiteral("m_LoginCode"));
      ASSERT_NE(field, nullptr);
      ASSERT_TRUE(Wait([&] { return field->isEnabled(); }));
      field->setText(QLatin1String(kCode));
      ASSERT_NO_FATAL_FAILURE(
          uitest::ClickWidget(clicks_.get(), discovery_->Panel()->findChild<QWidget*>(QStringLiteral("btnLogin"))));
      ASSERT_TRUE(Wait([&] { return server_->ConnectStatus() == 0; })) << "no next login";
      ASSERT_TRUE(Wait([&] { return Drawn(basic_->Panel()); })) << "no basic panel";
      break;
    }
    case Road::kWifiReconnectSucceeds:
      break;
    case Road::kWifiReconnectFails:
      // The receiver is gone: no next session.
      return;
  }
  if (GetParam().kind == Kind::kAreaSelection) {
    ASSERT_NO_FATAL_FAILURE(ExpectTheNextAreaStartOpensASelection());
  }
  ASSERT_NO_FATAL_FAILURE(ExpectTheNextPanelWorks());
}

std::vector<Row> Rows() {
  std::vector<Row> rows;
  for (Road road : {Road::kDiscovery, Road::kWifiReconnectFails, Road::kWifiReconnectSucceeds}) {
    for (Kind kind : {Kind::kCloseQuestion, Kind::kDisableConferenceQuestion, Kind::kChangePasswordQuestion,
                      Kind::kAbout, Kind::kWebPageAlert, Kind::kAdminLogin, Kind::kAdminLoginAlert,
                      Kind::kSetPassword, Kind::kAreaSelection}) {
      rows.push_back({road, kind});
    }
  }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Table, SessionWindowsRoadTest, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           return RoadName(info.param.road) + "_" + KindName(info.param.kind);
                         });

}  // namespace session_windows_road_test
