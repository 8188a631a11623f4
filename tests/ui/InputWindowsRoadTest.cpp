// The windows that ask for input, through the program's shell on the loopback
// network (the road rig: the application delegate with the program's windows over
// the real system and server objects, the receiver stand-in program on 127.0.0.1):
//
// - the administrator login: a receiver's refusal brings the main panel with the
//   "another administrator" alert in front of it, holding the keyboard; a receiver that never answers is
//   no refusal (the window stays, enabled, with "Error Code : Send command
//   failed!!!"); Cancel works while the login waits;
// - the set-password window: its controls wait with the change, and a second Ok
//   meanwhile sends nothing;
// - the windows of a session that begins while a loop of the ended one is still
//   below (its About window's, its login's or password change's wait): the next
//   session's About shows, and its login and set-password windows take input;
// - the discovery window after a session's end: the code field emptied once, then
//   open and keeping what is typed while the list refills; Connect with no code
//   sends nothing;
// - the keyboard: each of these windows takes the X input focus when it opens,
//   with its field focused (typed through XTest), Return presses its default
//   button, and Tab goes from the discovery window's code to Connect.
//
// Under the address sanitizer Qt runs on the test's Xvfb and the keys and clicks go
// through the X server; under the thread sanitizer (offscreen, no X server) the
// keyboard's tests are skipped.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/AppSetting.h"
#include "app/OVCServer.h"
#include "app/QVPlayerAppleTranslator.h"
#include "app/QVSystem.h"
#include "app/ShellAlerts.h"
#include "conference/ConferenceTimings.h"
#include "conference/PBCConferenceServiceFactory.h"
#include "domain/BelongingsManager.h"
#include "domain/BelongingsRecord.h"
#include "platform/InputInjector.h"
#include "player/QVPlayer.h"
#include "support/app/FakeShellAlerts.h"
#include "support/kit/KitTime.h"
#include "support/ui/WidgetClick.h"
#include "support/ui/XStacking.h"
#include "ui/AdminAuthWindow.h"
#include "ui/AdminAuthWindowController.h"
#include "ui/AdminControlPanelController.h"
#include "ui/AlertPresenter.h"
#include "ui/BasicPanel.h"
#include "ui/BasicPanelController.h"
#include "ui/ControlPanelWindow.h"
#include "ui/DiscoveryPanelController.h"
#include "ui/PeerPropertyEditController.h"
#include "ui/SetAdmPwdWin.h"
#include "ui/SetAdmPwdWinController.h"
#include "ui/ShellRoadRig.h"

namespace input_windows_road_test {

using apptest::FakeShellAlerts;

constexpr char kCode[] = "7291";
constexpr char kAdminPassword[] = "4321";
// The conference controller's wait for an unanswered role request, shortened so
// that the unmended login (which took it for another administrator) ends soon.
constexpr int kShortRemoteCallMs = 3000;
// A wait that the road must not sit out: the login's own bound is 20 s.
constexpr auto kPromptly = std::chrono::seconds(8);
using uitest::kDigitKeys;
using uitest::kReturnKey;
using uitest::kTabKey;

// Counts the Return key releases the application delivers (a Return taken by a
// window's keys is pressed, never released, for Qt).
class KeyReleases : public QObject {
 public:
  KeyReleases() { qApp->installEventFilter(this); }
  ~KeyReleases() override { qApp->removeEventFilter(this); }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::KeyRelease) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    // One release reaches each widget it propagates to: counted once.
    if (key->key() == Qt::Key_Return && !key->isAutoRepeat() && key->timestamp() != last_) {
      last_ = key->timestamp();
      ++count_;
    }
    return false;
  }
  int count() const { return count_; }

 private:
  int count_ = 0;
  quint64 last_ = 0;
};

class InputWindowsRoadTest : public uitest::ShellRoad {
 protected:
  void SetUp() override {
#if defined(QV_TSAN_BUILD)
    GTEST_SKIP() << "reads the X server's input focus and types through it; Qt is offscreen under the thread "
                    "sanitizer";
#endif
    saved_ = PBCConferenceServiceFactory::GetTimings();
    StartRoad(uitest::RoadStart("QV_UI_INPUT_WINDOWS_ROAD", "ui.input_windows_road", kCode));
  }

  void TearDown() override {
    uitest::ShellRoad::TearDown();
    PBCConferenceServiceFactory::SetTimings(saved_);
  }

  void SkipWithoutKeyboard() {
    if (clicks_ == nullptr) GTEST_SKIP() << "no X server: the keyboard is the X server's";
  }

  template <class Widget>
  Widget* Control(const char* name) {
    return discovery_->Panel()->findChild<Widget*>(QString::fromLatin1(name));
  }

  // The key pressed and released through the X server.
  void Key(int32_t code) {
    ASSERT_EQ(clicks_->Key(code, true, 0), InputOutcome::kDone);
    ASSERT_EQ(clicks_->Key(code, false, 0), InputOutcome::kDone);
  }
  void Type(const std::string& digits) {
    for (const char c : digits) {
      ASSERT_TRUE(c >= '0' && c <= '9') << c;
      ASSERT_NO_FATAL_FAILURE(Key(kDigitKeys[c - '0']));
    }
  }

  // |window| holds the X input focus and |field| is its focused control.
  bool HoldsKeyboard(QWidget* window, QWidget* field) {
    uitest::SyncQtWithServer();
    return window != nullptr && window->isVisible() && uitest::KeyboardFocus(ScreenDisplay()) == window->winId() &&
           QApplication::focusWidget() == field;
  }

  // The stand-in's log-ins so far: "<accepted> <refused>".
  std::string LogIns() {
    std::istringstream state(Ask("state"));
    std::string word;
    std::string accepted;
    std::string refused;
    state >> word >> accepted >> refused;
    return accepted + " " + refused;
  }

  // Logged in; the basic panel's conference entry opens the administrator login,
  // whose window is returned once drawn.
  AdminAuthWindow* OpenAdminLogin() {
    LogInByTypedAddress(kCode);
    if (HasFatalFailure()) return nullptr;
    QAction* enable = basic_->Panel()->menuEnableConfCtrl();
    EXPECT_TRUE(enable != nullptr && enable->isVisible() && enable->isEnabled());
    if (enable == nullptr) return nullptr;
    return OpenAdminLoginWindow();
  }

  // From inside a loop of this session that has not returned (the About
  // window's, a login's wait): the receiver ends the session and the user logs in
  // again (the address stays typed, the code is typed anew) while that loop is
  // still below, as a wait the session's end left on the stack keeps it.
  void EndAndLogInAgainInside() {
    ASSERT_EQ(standIn_->Ask("end-session", uitest::kProgramCallMs), "ok");
    QWidget* window = discovery_->Panel();
    ASSERT_TRUE(Wait([&] { return server_->ConnectStatus() == 1 && Drawn(window); })) << "the session did not end";
    auto* field = Control<QLineEdit>("m_LoginCode");
    ASSERT_TRUE(Wait([&] { return field->isEnabled(); }));
    field->setText(QLatin1String(kCode));
    ASSERT_NO_FATAL_FAILURE(uitest::ClickWidget(clicks_.get(), Control<QWidget>("btnLogin")));
    ASSERT_TRUE(Wait([&] { return server_->ConnectStatus() == 0 && Drawn(basic_->Panel()); })) << "no next session";
  }

  std::vector<FakeShellAlerts::Shown> AlertsOf(FakeShellAlerts::Shown::Kind kind) {
    std::vector<FakeShellAlerts::Shown> found;
    for (const FakeShellAlerts::Shown& shown : alerts_.alerts().Alerts()) {
      if (shown.kind == kind) found.push_back(shown);
    }
    return found;
  }

  ConferenceTimings saved_;
};

// The login window opens with the keyboard in its password field (the name is
// there already); Return logs in. The receiver refuses the role (-2): the main
// panel comes, and the "another administrator" alert (the program's own alert
// boxes here) stands in front of it with the keyboard, not on the login window
// that has gone; Return closes it.
TEST_F(InputWindowsRoadTest, AdminLoginTakesTheKeyboardAndARefusalIsShownInFrontOfThePanel) {
  ASSERT_NO_FATAL_FAILURE(SkipWithoutKeyboard());
  ASSERT_EQ(Ask("answer SetAttributes -2"), "ok");
  AdminAuthWindow* window = OpenAdminLogin();
  ASSERT_NE(window, nullptr);
  ASSERT_FALSE(window->AdminNameText()->text().isEmpty());
  const std::shared_ptr<ShellAlerts> fake = ShellAlerts::Installed();
  auto boxes = std::make_shared<AlertPresenter>();
  ShellAlerts::Install(boxes);
  struct Restore {
    std::shared_ptr<ShellAlerts> fake;
    std::shared_ptr<AlertPresenter> boxes;
    ~Restore() {
      boxes->CloseOpenSheets();
      ShellAlerts::Install(fake);
    }
  } restore{fake, boxes};

  EXPECT_TRUE(Wait([&] { return HoldsKeyboard(window, window->PasswordText()); }, qvtest::kLongWaitSeconds))
      << "the login window does not hold the keyboard in its password field (X focus "
      << uitest::KeyboardFocus(ScreenDisplay()) << ", the window " << window->winId() << ")";
  ASSERT_NO_FATAL_FAILURE(Type(kAdminPassword));
  ASSERT_TRUE(Wait([&] { return window->PasswordText()->text() == QLatin1String(kAdminPassword); },
                   qvtest::kLongWaitSeconds))
      << "typed: " << window->PasswordText()->text().size() << " characters";
  ASSERT_NO_FATAL_FAILURE(Key(kReturnKey));

  EXPECT_EQ(Ask("wait-command SetAttributes 1 " + std::to_string(qvtest::kLongWaitMs), qvtest::kLongWaitMs),
            "command yes")
      << "Return did not log in";
  QWidget* panel = basic_->Panel();
  ASSERT_TRUE(Wait([&] { return Drawn(panel) && !window->isVisible() && uitest::ShownBox() != nullptr; }))
      << "no main panel with an alert";
  QMessageBox* box = uitest::ShownBox();
  EXPECT_EQ(box->informativeText().toStdString(),
            "This conference already has an Admin! You are logged in as basic mode.");
  ASSERT_NE(box->parentWidget(), nullptr);
  EXPECT_EQ(box->parentWidget()->window(), panel) << "the alert does not stand on the main panel";
  const unsigned long boxId = box->winId();
  EXPECT_TRUE(Wait(
      [&] {
        uitest::SyncQtWithServer();
        const std::vector<uitest::XTopLevel> stack = uitest::MappedTopLevels(ScreenDisplay());
        return !stack.empty() && stack.back().id == boxId &&
               uitest::KeyboardFocus(ScreenDisplay()) == boxId;
      },
      qvtest::kLongWaitSeconds))
      << "the alert is not in front with the keyboard (X focus " << uitest::KeyboardFocus(ScreenDisplay())
      << ", the alert " << boxId << ", the panel " << panel->winId() << ")";
  const QPointer<QMessageBox> open(box);
  ASSERT_NO_FATAL_FAILURE(Key(kReturnKey));
  EXPECT_TRUE(Wait([&] { return open.isNull() || !open->isVisible(); }, qvtest::kLongWaitSeconds))
      << "Return did not close the alert";
  EXPECT_EQ(server_->isAdm(), false);
}

// A receiver that never answers the role request: nobody refused, so the window
// stays for another try with its controls enabled and the send-failure text; no
// panel comes. While the login waits, Cancel stays enabled (Ok does not).
TEST_F(InputWindowsRoadTest, AnUnansweredAdminLoginIsNoRefusalAndLeavesTheWindowForAnotherTry) {
  ConferenceTimings timings = saved_;
  timings.remote_call_ms = kShortRemoteCallMs;
  PBCConferenceServiceFactory::SetTimings(timings);
  ASSERT_EQ(Ask("mute SetAttributes"), "ok");
  AdminAuthWindow* window = OpenAdminLogin();
  ASSERT_NE(window, nullptr);
  window->PasswordText()->setText(QLatin1String(kAdminPassword));
  // Looks at the controls inside the login's wait (it turns the run loop).
  std::vector<std::pair<bool, bool>> waiting;  // {Ok, Cancel} enabled
  QTimer probe;
  QObject::connect(&probe, &QTimer::timeout, [&] {
    if (!window->PasswordText()->isEnabled()) {
      waiting.emplace_back(window->ButtonOk()->isEnabled(), window->ButtonCancel()->isEnabled());
    }
  });
  probe.start(20);
  ASSERT_NO_FATAL_FAILURE(uitest::ClickWidget(clicks_.get(), window->ButtonOk()));
  ASSERT_EQ(Ask("wait-command SetAttributes 1 " + std::to_string(qvtest::kLongWaitMs), qvtest::kLongWaitMs),
            "command yes");
  ASSERT_TRUE(Wait([&] { return !AlertsOf(FakeShellAlerts::Shown::kSheet).empty() ||
                                !AlertsOf(FakeShellAlerts::Shown::kAbove).empty(); }))
      << "the login showed nothing";
  probe.stop();

  const std::vector<FakeShellAlerts::Shown> sheets = AlertsOf(FakeShellAlerts::Shown::kSheet);
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0].alert.informativeText.toStdString(), "Error Code : Send command failed!!!");
  EXPECT_EQ(sheets[0].owner, basic_->m_pAdminAuthWindowController()->window());
  EXPECT_TRUE(AlertsOf(FakeShellAlerts::Shown::kAbove).empty());
  EXPECT_TRUE(window->isVisible()) << "the window went";
  EXPECT_FALSE(basic_->Panel()->isVisible()) << "the main panel came";
  EXPECT_TRUE(window->PasswordText()->isEnabled() && window->ButtonOk()->isEnabled() &&
              window->ButtonCancel()->isEnabled());
  EXPECT_EQ(server_->CurrentControlMode(), 0);
  ASSERT_FALSE(waiting.empty()) << "the controls were never seen waiting";
  size_t okEnabled = 0;
  size_t cancelDisabled = 0;
  for (const auto& [ok, cancel] : waiting) {
    okEnabled += ok ? 1 : 0;
    cancelDisabled += cancel ? 0 : 1;
  }
  EXPECT_EQ(okEnabled, 0u) << "Ok was enabled while the login waited";
  EXPECT_EQ(cancelDisabled, 0u) << "Cancel was disabled while the login waited (" << waiting.size() << " looks)";
}

// Cancel while the login waits for a receiver that does not answer: the main panel
// comes at once, not after the login's bound, and no alert follows.
TEST_F(InputWindowsRoadTest, CancelEndsAnAdminLoginThatWaits) {
  ASSERT_EQ(Ask("mute SetAttributes"), "ok");
  AdminAuthWindow* window = OpenAdminLogin();
  ASSERT_NE(window, nullptr);
  QPushButton* cancel = window->ButtonCancel();
  // The click on Cancel goes from inside the login's wait, once the request went.
  bool clicked = false;
  std::chrono::steady_clock::time_point clickedAt;
  QTimer probe;
  QObject::connect(&probe, &QTimer::timeout, [&] {
    if (clicked || window->ButtonOk()->isEnabled()) return;
    clicked = true;
    clickedAt = std::chrono::steady_clock::now();
    uitest::ClickWidget(clicks_.get(), cancel);
  });
  probe.start(200);
  ASSERT_NO_FATAL_FAILURE(uitest::ClickWidget(clicks_.get(), window->ButtonOk()));
  ASSERT_TRUE(Wait([&] { return clicked && Drawn(basic_->Panel()) && !window->isVisible(); }))
      << "no main panel after Cancel";
  probe.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - clickedAt, kPromptly) << "Cancel waited for the login";
  // The login's wait is over: Ok works again, and nothing was shown.
  EXPECT_TRUE(Wait([&] { return window->ButtonOk()->isEnabled(); }, qvtest::kLongWaitSeconds));
  EXPECT_TRUE(AlertsOf(FakeShellAlerts::Shown::kAbove).empty());
  EXPECT_TRUE(AlertsOf(FakeShellAlerts::Shown::kSheet).empty());
  EXPECT_EQ(server_->CurrentControlMode(), 0);
}

// The set-password window opens with the keyboard in its new-password field.
// While the change waits for the receiver, its fields and Ok are disabled, and
// Return (a second Ok) sends nothing more.
TEST_F(InputWindowsRoadTest, SetPasswordTakesTheKeyboardAndASecondOkIsNotTakenWhileTheFirstWaits) {
  ASSERT_NO_FATAL_FAILURE(SkipWithoutKeyboard());
  AdminAuthWindow* login = OpenAdminLogin();
  ASSERT_NE(login, nullptr);
  login->PasswordText()->setText(QStringLiteral("adm-1"));
  ASSERT_NO_FATAL_FAILURE(uitest::ClickWidget(clicks_.get(), login->ButtonOk()));
  ASSERT_TRUE(Wait([&] { return server_->CurrentControlMode() == 1; })) << "no conference control";
  auto admin = std::dynamic_pointer_cast<qvui::AdminControlPanelController>(delegate_->GetAdminControlPanelController());
  ASSERT_NE(admin, nullptr);
  ASSERT_TRUE(Wait([&] { return Drawn(admin->Panel()); })) << "no admin panel";

  ASSERT_EQ(Ask("mute SetAdminPassword"), "ok");
  QAction* change = admin->Panel()->menuChangePwd();
  ASSERT_NE(change, nullptr);
  change->trigger();  // its question answers Yes (the alerts' default)
  SetAdmPwdWinController* controller = admin->m_pSetAdmPwdWinController();
  ASSERT_NE(controller, nullptr);
  SetAdmPwdWin* window = controller->PasswordWindow();
  ASSERT_TRUE(Wait([&] { return Drawn(window); })) << "no set-password window";
  EXPECT_TRUE(Wait([&] { return HoldsKeyboard(window, window->NewPasswordText()); }, qvtest::kLongWaitSeconds))
      << "the set-password window does not hold the keyboard in its field (X focus "
      << uitest::KeyboardFocus(ScreenDisplay()) << ", the window " << window->winId() << ")";
  ASSERT_NO_FATAL_FAILURE(Type("2468"));
  ASSERT_TRUE(Wait([&] { return window->NewPasswordText()->text() == QLatin1String("2468"); },
                   qvtest::kLongWaitSeconds));
  window->ConfirmText()->setText(QStringLiteral("2468"));

  // Everything after the first Return runs inside the change's wait (it turns the
  // run loop): once the stand-in has the change, the controls are read and Return
  // pressed again; once that key has reached the program, the stand-in is asked
  // for a second change, and the session ended (which ends the wait).
  enum class Stage { kSending, kPressed, kDone };
  Stage stage = Stage::kSending;
  std::vector<bool> waiting;
  std::string second;
  KeyReleases releases;
  int releasesAtPress = 0;
  QTimer probe;
  QObject::connect(&probe, &QTimer::timeout, [&] {
    if (stage == Stage::kSending) {
      // The first Return's release, too, has come.
      if (releases.count() < 1 || standIn_->Ask("commands SetAdminPassword") != "commands 1") return;
      waiting = {window->NewPasswordText()->isEnabled(), window->ConfirmText()->isEnabled(),
                 window->ButtonOk()->isEnabled()};
      releasesAtPress = releases.count();
      clicks_->Key(kReturnKey, true, 0);
      clicks_->Key(kReturnKey, false, 0);
      stage = Stage::kPressed;
    } else if (stage == Stage::kPressed && releases.count() > releasesAtPress) {
      second = standIn_->Ask("wait-command SetAdminPassword 2 2000", 2000);
      standIn_->Ask("end-session");
      stage = Stage::kDone;
    }
  });
  probe.start(50);
  ASSERT_NO_FATAL_FAILURE(Key(kReturnKey));
  ASSERT_TRUE(Wait([&] { return stage == Stage::kDone && server_->ConnectStatus() == 1; }))
      << "the change was not sent, or its wait did not end with the session";
  probe.stop();
  EXPECT_EQ(waiting, (std::vector<bool>{false, false, false})) << "the controls did not wait with the change";
  EXPECT_EQ(second, "command no") << "a second Ok sent the change again";
}

// After a session's end the discovery window comes back with the keyboard in its
// code field, emptied once; typing lands there and stays while the list refills
// and the receiver is chosen again. Tab goes to Connect; Connect with the code
// emptied sends nothing and gives the field the keyboard back; Return connects.
TEST_F(InputWindowsRoadTest, DiscoveryWindowAfterASessionsEndKeepsTheTypedCodeAndTakesTheKeyboard) {
  ASSERT_NO_FATAL_FAILURE(SkipWithoutKeyboard());
  QComboBox* list = Control<QComboBox>("selectServer");
  auto* field = Control<QLineEdit>("m_LoginCode");
  QAbstractButton* connect = Control<QAbstractButton>("btnLogin");
  ASSERT_TRUE(list != nullptr && field != nullptr && connect != nullptr);
  ASSERT_TRUE(Wait([] {
    QVSystem* system = QVSystem::defaultQVSystem();
    return system != nullptr && system->DomainHandle() != nullptr;
  })) << "the LAN domain did not log in";
  ASSERT_NO_FATAL_FAILURE(ReportFound("Stand-in room", "127.0.0.1"));
  ASSERT_TRUE(Wait([&] { return list->count() == 1 && list->currentIndex() == 0; }));
  field->setText(QLatin1String(kCode));
  ASSERT_NO_FATAL_FAILURE(uitest::ClickWidget(clicks_.get(), connect));
  ASSERT_TRUE(Wait([&] { return server_->ConnectStatus() == 0 && Drawn(basic_->Panel()); })) << "no login";

  ASSERT_EQ(Ask("end-session"), "ok");
  QWidget* window = discovery_->Panel();
  ASSERT_TRUE(Wait([&] { return server_->ConnectStatus() == 1 && Drawn(window); })) << "the window did not come back";
  EXPECT_TRUE(field->text().isEmpty()) << "the old code stayed";
  EXPECT_TRUE(field->isEnabled()) << "the code field is closed while the list refills";
  EXPECT_TRUE(Wait([&] { return HoldsKeyboard(window, field); }, qvtest::kLongWaitSeconds))
      << "the discovery window does not hold the keyboard in its code field (X focus "
      << uitest::KeyboardFocus(ScreenDisplay()) << ", the window " << window->winId() << ")";
  ASSERT_NO_FATAL_FAILURE(Type("9876"));
  ASSERT_TRUE(Wait([&] { return field->text() == QLatin1String("9876"); }, qvtest::kLongWaitSeconds))
      << "the typing did not land in the code field";

  // The list refills: the receiver is chosen again and the code stays.
  ASSERT_NO_FATAL_FAILURE(ReportFound("Stand-in room", "127.0.0.1"));
  ASSERT_TRUE(Wait([&] { return list->count() == 1 && list->currentIndex() == 0; }));
  EXPECT_EQ(field->text().toStdString(), "9876");
  EXPECT_TRUE(field->isEnabled());

  // Tab from the code reaches Connect.
  ASSERT_NO_FATAL_FAILURE(Key(kTabKey));
  EXPECT_TRUE(Wait([&] { return QApplication::focusWidget() == connect; }, qvtest::kLongWaitSeconds))
      << "Tab went to " << (QApplication::focusWidget() != nullptr
                                ? QApplication::focusWidget()->objectName().toStdString()
                                : std::string("nothing"));

  // Connect with the code emptied: nothing goes to the receiver, the field has
  // the keyboard again.
  const std::string before = LogIns();
  field->clear();
  ASSERT_NO_FATAL_FAILURE(uitest::ClickWidget(clicks_.get(), connect));
  EXPECT_TRUE(Wait([&] { return HoldsKeyboard(window, field); }, qvtest::kLongWaitSeconds))
      << "the empty code field did not get the keyboard";
  EXPECT_EQ(server_->ConnectStatus(), 1) << "a login began with no code";
  EXPECT_EQ(LogIns(), before) << "a login went to the receiver with no code";
  EXPECT_EQ(alerts_.alerts().Count(FakeShellAlerts::Shown::kModal), 0u);

  // The code typed and Return: the login.
  ASSERT_NO_FATAL_FAILURE(Type(kCode));
  ASSERT_TRUE(Wait([&] { return field->text() == QLatin1String(kCode); }, qvtest::kLongWaitSeconds));
  ASSERT_NO_FATAL_FAILURE(Key(kReturnKey));
  EXPECT_TRUE(Wait([&] { return server_->ConnectStatus() == 0 && Drawn(basic_->Panel()); }))
      << "Return did not connect";
}

// The About window is open when the session ends, and the next session begins
// while its loop is still below (closed, not yet returned): the About click of
// that session shows its own window (the first one's loop would take no second
// run, and the click would show nothing).
TEST_F(InputWindowsRoadTest, AboutInTheNextSessionShowsWhileTheEndedSessionsAboutLoopIsBelow) {
  ASSERT_NO_FATAL_FAILURE(LogInByTypedAddress(kCode));
  enum class Stage { kOpening, kInside, kShown, kDone };
  Stage stage = Stage::kOpening;
  const PeerPropertyEditController* first = nullptr;
  // Two timers: a timer does not fire again inside its own handler's loops.
  QTimer drive;
  QObject::connect(&drive, &QTimer::timeout, [&] {
    if (stage != Stage::kOpening) return;
    first = basic_->myEditController();
    if (first == nullptr || !Drawn(first->Sheet())) return;
    stage = Stage::kInside;
    // In the first About's loop, until the next session's About has shown.
    EndAndLogInAgainInside();
    if (!HasFatalFailure()) {
      uitest::ClickWidget(clicks_.get(), basic_->Panel()->imAbout());
      Wait([&] { return stage == Stage::kShown; }, qvtest::kLongWaitSeconds);
    }
    stage = Stage::kDone;
  });
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (stage != Stage::kInside) return;
    // The next session's About, in its own loop: seen, then closed.
    PeerPropertyEditController* about = basic_->myEditController();
    if (about == nullptr || about == first || !Drawn(about->Sheet())) return;
    stage = Stage::kShown;
    about->cancel();
  });
  drive.start(20);
  watch.start(20);
  ASSERT_NO_FATAL_FAILURE(uitest::ClickWidget(clicks_.get(), basic_->Panel()->imAbout()));
  ASSERT_TRUE(Wait([&] {
    return stage == Stage::kDone && basic_->myEditController() != nullptr && !basic_->myEditController()->Editing();
  })) << "the About windows' loops did not return";
  drive.stop();
  watch.stop();
  EXPECT_NE(basic_->myEditController(), first) << "the next session's About click showed nothing";
  EXPECT_EQ(server_->ConnectStatus(), 0);
  EXPECT_TRUE(Drawn(basic_->Panel()));
}

// The administrator's login waits for a receiver that does not answer when the
// session ends, and the next session begins while that wait is still below: the
// login window of the next session takes input (its password field and Ok enabled,
// the keyboard in its field), not held by the ended session's wait.
TEST_F(InputWindowsRoadTest, TheNextSessionsAdminLoginTakesInputWhileTheEndedSessionsLoginWaitIsBelow) {
  ASSERT_NO_FATAL_FAILURE(SkipWithoutKeyboard());
  ASSERT_EQ(Ask("mute SetAttributes"), "ok");
  AdminAuthWindow* window = OpenAdminLogin();
  ASSERT_NE(window, nullptr);
  window->PasswordText()->setText(QLatin1String(kAdminPassword));
  enum class Stage { kSending, kDone };
  Stage stage = Stage::kSending;
  bool looked = false;
  bool passwordEnabled = false;
  bool okEnabled = false;
  bool heldTheKeyboard = false;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (stage != Stage::kSending || standIn_->Ask("commands SetAttributes") != "commands 1") return;
    stage = Stage::kDone;
    // In the login's wait, which the session's end cuts short but which returns
    // only once this does.
    EndAndLogInAgainInside();
    if (HasFatalFailure()) return;
    AdminAuthWindow* next = OpenAdminLoginWindow();
    if (next == nullptr) return;
    looked = true;
    passwordEnabled = next->PasswordText()->isEnabled();
    okEnabled = next->ButtonOk()->isEnabled();
    heldTheKeyboard = Wait([&] { return HoldsKeyboard(next, next->PasswordText()); }, qvtest::kLongWaitSeconds);
    basic_->m_pAdminAuthWindowController()->btnCancelClick();
  });
  watch.start(20);
  ASSERT_NO_FATAL_FAILURE(uitest::ClickWidget(clicks_.get(), window->ButtonOk()));
  ASSERT_TRUE(Wait([&] { return stage == Stage::kDone && server_->ConnectStatus() == 0 && Drawn(basic_->Panel()); }))
      << "the road did not come back to the next session's panel";
  watch.stop();
  ASSERT_TRUE(looked) << "the next session's login window was not opened";
  EXPECT_TRUE(passwordEnabled) << "the next session's password field waits with the ended session's login";
  EXPECT_TRUE(okEnabled) << "the next session's Ok waits with the ended session's login";
  EXPECT_TRUE(heldTheKeyboard) << "the next session's login window does not take the keyboard in its field";
  EXPECT_EQ(server_->CurrentControlMode(), 0);
}

// As for the login: the administrator's password change waits for a receiver
// that does not answer when the session ends, and the next session begins while
// that wait is still below; that session's administrator opens the set-password
// window, which takes input.
TEST_F(InputWindowsRoadTest, TheNextSessionsSetPasswordTakesInputWhileTheEndedSessionsChangeWaitIsBelow) {
  ASSERT_NO_FATAL_FAILURE(SkipWithoutKeyboard());
  // The administrator of a session; the set-password window open from its panel.
  const auto becomeAdmin = [&](AdminAuthWindow* login) {
    ASSERT_NE(login, nullptr);
    login->PasswordText()->setText(QStringLiteral("adm-1"));
    ASSERT_NO_FATAL_FAILURE(uitest::ClickWidget(clicks_.get(), login->ButtonOk()));
    ASSERT_TRUE(Wait([&] { return server_->CurrentControlMode() == 1; })) << "no conference control";
  };
  const auto openSetPassword = [&]() -> SetAdmPwdWin* {
    auto admin =
        std::dynamic_pointer_cast<qvui::AdminControlPanelController>(delegate_->GetAdminControlPanelController());
    EXPECT_NE(admin, nullptr);
    if (admin == nullptr) return nullptr;
    EXPECT_TRUE(Wait([&] { return Drawn(admin->Panel()); })) << "no admin panel";
    QAction* change = admin->Panel()->menuChangePwd();
    EXPECT_NE(change, nullptr);
    if (change == nullptr) return nullptr;
    change->trigger();  // its question answers Yes (the alerts' default)
    SetAdmPwdWinController* controller = admin->m_pSetAdmPwdWinController();
    SetAdmPwdWin* window = controller != nullptr ? controller->PasswordWindow() : nullptr;
    EXPECT_TRUE(Wait([&] { return Drawn(window); })) << "no set-password window";
    return window;
  };
  ASSERT_NO_FATAL_FAILURE(becomeAdmin(OpenAdminLogin()));
  SetAdmPwdWin* window = openSetPassword();
  ASSERT_NE(window, nullptr);
  ASSERT_EQ(Ask("mute SetAdminPassword"), "ok");
  window->NewPasswordText()->setText(QStringLiteral("2468"));
  window->ConfirmText()->setText(QStringLiteral("2468"));

  bool done = false;
  bool looked = false;
  bool newEnabled = false;
  bool okEnabled = false;
  bool heldTheKeyboard = false;
  QTimer drive;
  QObject::connect(&drive, &QTimer::timeout, [&] {
    if (done || standIn_->Ask("commands SetAdminPassword") != "commands 1") return;
    done = true;
    // In the change's wait, which the session's end cuts short but which returns
    // only once this does.
    EndAndLogInAgainInside();
    if (HasFatalFailure()) return;
    becomeAdmin(OpenAdminLoginWindow());
    if (HasFatalFailure()) return;
    SetAdmPwdWin* next = openSetPassword();
    if (next == nullptr) return;
    looked = true;
    newEnabled = next->NewPasswordText()->isEnabled();
    okEnabled = next->ButtonOk()->isEnabled();
    heldTheKeyboard = Wait([&] { return HoldsKeyboard(next, next->NewPasswordText()); }, qvtest::kLongWaitSeconds);
    next->hide();
  });
  drive.start(20);
  ASSERT_NO_FATAL_FAILURE(uitest::ClickWidget(clicks_.get(), window->ButtonOk()));
  ASSERT_TRUE(Wait([&] { return done && server_->ConnectStatus() == 0; })) << "the change was not sent";
  drive.stop();
  ASSERT_TRUE(looked) << "the next session's set-password window was not opened";
  EXPECT_TRUE(newEnabled) << "the next session's password field waits with the ended session's change";
  EXPECT_TRUE(okEnabled) << "the next session's Ok waits with the ended session's change";
  EXPECT_TRUE(heldTheKeyboard) << "the next session's set-password window does not take the keyboard in its field";
}

}  // namespace input_windows_road_test
