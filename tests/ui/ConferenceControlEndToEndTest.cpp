// Conference control end to end on the loopback network, with the shell switching
// the windows: the application delegate with the program's window makers over the
// real system and server objects, logged in to the receiver stand-in program (a
// child on 127.0.0.1) whose conference has this client and two joiners. The
// menu's conference entry opens the administrator login; the name and password typed and
// OK: the admin panel replaces the basic one with three rows ("GetJoinerList"), a
// joiner coming and going changes the rows ("AddJoiner", "RemoveJoiner"); a joiner
// chosen and Play: the receiver starts that joiner ("KZ_CMD_Transfer" naming it)
// and reports it presenting, which marks its row; Stop ends it; the menu's toggle
// leaves conference control and the basic panel returns, and the chosen joiner is
// asked for no picture after it. The end a signal asks for (the delegate's
// TerminateInOrder), coming while the administrator login's "SetAttributes" or the
// set-password command waits for a receiver that never answers, ends that wait at
// once and hides the windows as it begins.
//
// The two joiners are joiner programs of a real conference behind the stand-in,
// presenting the test's screen: the joiner chosen in the table is asked for
// pictures of it (an exchange opened through the receiver, the joiner's preview
// service answering), and the preview shows what the screen shows behind the
// windows.
//
// Under the address sanitizer Qt runs on the test's Xvfb and the clicks go through
// the X server; under the thread sanitizer Qt stays offscreen and the clicks are Qt
// mouse events.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPoint>
#include <QPushButton>
#include <QRect>
#include <QScreen>
#include <QSize>
#include <QString>
#include <QTableView>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/AppDelegate.h"
#include "app/AppSetting.h"
#include "app/OVCServer.h"
#include "app/ShellParts.h"
#include "core/ProgramExit.h"
#include "platform/DisplayTypes.h"
#include "platform/InputInjector.h"
#include "support/app/FakeShellAlerts.h"
#include "support/kit/KitTime.h"
#include "support/platform/X11TestClient.h"
#include "support/ui/ScreenProbe.h"
#include "support/ui/WidgetClick.h"
#include "ui/AdminAuthWindow.h"
#include "ui/AdminAuthWindowController.h"
#include "ui/AdminControlPanel.h"
#include "ui/AdminControlPanelController.h"
#include "ui/AttendeeListModel.h"
#include "ui/BasicPanel.h"
#include "ui/BasicPanelController.h"
#include "ui/CustomShapeButton.h"
#include "ui/DiscoveryPanelController.h"
#include "ui/JoinerPreviewer.h"
#include "ui/SetAdmPwdWin.h"
#include "ui/SetAdmPwdWinController.h"
#include "ui/ShellRoadRig.h"

namespace conference_control_end_to_end_test {

constexpr char kCode[] = "5180";
constexpr char kAdminName[] = "tovir";
constexpr char kAdminPassword[] = "road-adm-8817";
constexpr char kAlpha[] = "Brisola_ClientA_alpha";
constexpr char kBravo[] = "Brisola_ClientB_bravo";
constexpr char kCharlie[] = "Brisola_ClientC_charlie";
// The stand-in's waits for the road's requests: the list asked, a presenter, a stop.
constexpr int kRoadMs = 30000;
// A joiner program started and logged in to the stand-in's conference.
constexpr int kJoinerStartMs = 60000;
// How long the receiver listens for preview requests after the admin left: ten
// of a running preview's periods.
constexpr int kAfterLeaveMs = 2000;
// What the screen shows behind the windows; a preview's pixels per channel after
// JPEG and scaling.
constexpr uint32_t kScreenRgb = 0x2A9D5C;
constexpr int kJpegTolerance = 24;

class ConferenceControlEndToEndTest : public uitest::ShellRoad {
 protected:
  void SetUp() override {
    uitest::ShellRoadStart start =
        uitest::RoadStart("QV_UI_CONFERENCE_CONTROL_ROAD", "ui.conference_control_road", kCode);
    start.standInArguments = {"--joiner-program", QV_TEST_PROGRAM_CONFERENCE_JOINER};
    start.quitStandIn = true;
    StartRoad(std::move(start));
    if (IsSkipped() || HasFatalFailure()) return;
    admin_ = std::dynamic_pointer_cast<qvui::AdminControlPanelController>(
        delegate_->GetAdminControlPanelController());
    ASSERT_NE(admin_, nullptr);
    ownId_ = AppSetting::defaultSetting()->JoinerID().toStdString();
    ASSERT_FALSE(ownId_.empty());
  }

  void ReleaseWindows() override { admin_.reset(); }

  // The joiners present the test's screen where there is one.
  std::string JoinerDisplay() const { return ScreenDisplay(); }

  // Logs in as a person does: the receiver's address and code typed, Connect.
  void LogIn() { LogInByTypedAddress(kCode); }

  std::vector<std::string> Rows() const {
    std::vector<std::string> rows;
    for (int row = 0; row < admin_->AttendeeModel()->rowCount(); ++row) {
      rows.push_back(admin_->GetJoinerName(row).toStdString());
    }
    return rows;
  }
  int RowOf(const std::string& id) const {
    for (int row = 0; row < admin_->AttendeeModel()->rowCount(); ++row) {
      if (admin_->GetJoinerName(row).toStdString() == id) return row;
    }
    return -1;
  }
  // A click on |row|'s cell in the attendee table.
  void ClickRow(int row) {
    QTableView* table = admin_->GetAttendedList();
    ASSERT_NE(table, nullptr);
    const QRect cell = table->visualRect(table->model()->index(row, 0));
    ASSERT_FALSE(cell.isEmpty()) << row;
    const QPoint at = table->viewport()->mapToGlobal(cell.center());
    if (clicks_ != nullptr) {
      ASSERT_EQ(clicks_->MovePointer(at.x(), at.y(), InputInjector::kMoved), InputOutcome::kDone);
      ASSERT_EQ(clicks_->Button(InputInjector::kLeftButton, true, at.x(), at.y(), 1), InputOutcome::kDone);
      ASSERT_EQ(clicks_->Button(InputInjector::kLeftButton, false, at.x(), at.y(), 1), InputOutcome::kDone);
    } else {
      ASSERT_TRUE(admin_->SelectAttendeeRow(row));
    }
  }

  // Paints the screen behind the windows in kScreenRgb: what the joiners' pictures
  // show around the windows.
  void PaintScreenBehindWindows() {
    qvtest::X11TestClient client(JoinerDisplay());
    ASSERT_TRUE(client.ok());
    const DisplayRect root = client.RootSize();
    client.Fill({0, 0, root.width, root.height}, kScreenRgb);
    client.Sync();
  }

  // Squares near the preview's corners whose places on the screen no window covers
  // (the joiner's picture is the whole screen at the preview's size), in the
  // screen's coordinates.
  std::vector<QRect> UncoveredPreviewSquares(QLabel* preview) const {
    std::vector<QRect> squares;
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QSize size = preview->size();
    if (size.isEmpty() || screen.isEmpty()) return squares;
    for (const QPoint& at : {QPoint(size.width() / 8, size.height() / 8), QPoint(size.width() * 7 / 8, size.height() / 8),
                             QPoint(size.width() / 8, size.height() * 7 / 8),
                             QPoint(size.width() * 7 / 8, size.height() * 7 / 8)}) {
      // The square's place on the screen, widened for the scaling's blur.
      const QRect place(screen.x() + (at.x() - 12) * screen.width() / size.width(),
                        screen.y() + (at.y() - 12) * screen.height() / size.height(),
                        24 * screen.width() / size.width(), 24 * screen.height() / size.height());
      bool covered = false;
      for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window->frameGeometry().intersects(place)) covered = true;
      }
      if (!covered) squares.emplace_back(preview->mapToGlobal(at - QPoint(4, 4)), QSize(8, 8));
    }
    return squares;
  }
  static bool ShowScreen(const std::vector<QRect>& squares) {
    for (const QRect& square : squares) {
      if (uitest::ShareOfColour(uitest::ScreenProbe(square), kScreenRgb | 0xFF000000u, kJpegTolerance) < 0.9) {
        return false;
      }
    }
    return !squares.empty();
  }

  std::shared_ptr<qvui::AdminControlPanelController> admin_;
  std::string ownId_;
};

TEST_F(ConferenceControlEndToEndTest, AdminRoleRowsPresentAJoinerStopAndLeave) {
  // The receiver's conference: this client and two joiners, programs presenting
  // the test's screen where there is one.
  ASSERT_EQ(Ask("joiner-add " + ownId_), "ok");
  const bool realJoiners = !JoinerDisplay().empty();
  for (const std::string& id : {std::string(kBravo), std::string(kAlpha)}) {
    ASSERT_EQ(realJoiners ? Ask("joiner-start " + id + " " + JoinerDisplay(), kJoinerStartMs) : Ask("joiner-add " + id),
              "ok")
        << id;
  }
  ASSERT_NO_FATAL_FAILURE(LogIn());
  EXPECT_EQ(server_->CurrentControlMode(), 0);

  // The menu's conference entry (the shipped skin hides the conference button)
  // opens the administrator login; name, password, OK.
  QAction* enable = basic_->Panel()->menuEnableConfCtrl();
  ASSERT_NE(enable, nullptr);
  ASSERT_TRUE(enable->isVisible() && enable->isEnabled());
  AdminAuthWindow* loginWindow = OpenAdminLoginWindow(kAdminName, kAdminPassword);
  ASSERT_TRUE(Drawn(loginWindow)) << "no login window";
  EXPECT_FALSE(basic_->Panel()->isVisible());
  ASSERT_NO_FATAL_FAILURE(uitest::ClickWidget(clicks_.get(), loginWindow->ButtonOk()));

  // The role taken: the receiver was asked for its joiners, the admin panel shows
  // them, the own row as the administrator.
  ASSERT_TRUE(Wait([&] { return server_->CurrentControlMode() == 1; })) << "no conference control";
  EXPECT_TRUE(server_->isAdm());
  EXPECT_EQ(Ask("wait-command GetJoinerList 1 " + std::to_string(kRoadMs), kRoadMs), "command yes");
  ASSERT_TRUE(Wait([&] { return Drawn(admin_->Panel()); })) << "no admin panel";
  EXPECT_FALSE(loginWindow->isVisible());
  EXPECT_FALSE(basic_->Panel()->isVisible());
  const std::vector<std::string> three = {kAlpha, kBravo, ownId_ + " (Admin)"};
  EXPECT_EQ(Rows(), three);
  EXPECT_EQ(admin_->JoinerCountText().toStdString(), "3 Joiners");
  EXPECT_TRUE(admin_->IsAdminInAttendedList(2));

  // A joiner comes and goes: the receiver's pushes change the rows.
  ASSERT_EQ(Ask("joiner-add " + std::string(kCharlie)), "ok");
  EXPECT_TRUE(Wait([&] { return admin_->AttendeeModel()->rowCount() == 4; }));
  EXPECT_EQ(RowOf(kCharlie), 3);
  ASSERT_EQ(Ask("joiner-remove " + std::string(kCharlie)), "ok");
  EXPECT_TRUE(Wait([&] { return admin_->AttendeeModel()->rowCount() == 3; }));
  EXPECT_EQ(Rows(), three);

  // Bravo chosen: its preview shows its screen (around the windows, the colour
  // painted behind them), asked for through the receiver.
  const int bravo = RowOf(kBravo);
  ASSERT_EQ(bravo, 1);
  QLabel* preview = admin_->Panel()->imJoinerPreview();
  ASSERT_NE(preview, nullptr);
  std::vector<QRect> squares;
  if (realJoiners) {
    ASSERT_NO_FATAL_FAILURE(PaintScreenBehindWindows());
    squares = UncoveredPreviewSquares(preview);
    ASSERT_FALSE(squares.empty()) << "the windows cover the screen's corners";
    EXPECT_FALSE(ShowScreen(squares)) << "the preview shows the screen before a joiner was chosen";
  }
  ASSERT_NO_FATAL_FAILURE(ClickRow(bravo));
  ASSERT_TRUE(Wait([&] { return admin_->GetJoinerName(static_cast<int64_t>(admin_->m_AdmPanel_UserIndex())) ==
                                QLatin1String(kBravo); }))
      << "the click chose no row";
  if (realJoiners) {
    ASSERT_TRUE(Wait([&] { return admin_->m_pCurrentPreviewer() != nullptr; })) << "no preview started";
    EXPECT_EQ(admin_->m_pCurrentPreviewer()->JoinerID().toStdString(), kBravo);
    EXPECT_TRUE(Wait([&] { return admin_->m_pCurrentPreviewer() != nullptr &&
                                  admin_->m_pCurrentPreviewer()->PicturesShown() > 0 && ShowScreen(squares); }))
        << "the preview does not show Bravo's screen; pictures shown: "
        << (admin_->m_pCurrentPreviewer() != nullptr ? admin_->m_pCurrentPreviewer()->PicturesShown() : -1);
  }

  // Play: the receiver starts Bravo and reports it presenting; its row carries the
  // mark.
  CustomShapeButton* play = admin_->Panel()->findChild<CustomShapeButton*>(QStringLiteral("imPlay"));
  CustomShapeButton* stop = admin_->Panel()->findChild<CustomShapeButton*>(QStringLiteral("imStop"));
  ASSERT_TRUE(play != nullptr && stop != nullptr);
  ASSERT_TRUE(Wait([&] { return play->isVisible() && play->isEnabled(); }));
  ASSERT_NO_FATAL_FAILURE(uitest::ClickWidget(clicks_.get(), play));
  EXPECT_EQ(Ask("wait-presenter " + std::string(kBravo) + " " + std::to_string(kRoadMs), kRoadMs),
            "presenter yes");
  EXPECT_TRUE(Wait([&] { return admin_->AttendeeModel()->Status(bravo) == qvui::AttendeeListModel::kPresenting; }))
      << "Bravo's row is not marked";
  EXPECT_NE(admin_->AttendeeModel()->Status(0), qvui::AttendeeListModel::kPresenting);
  EXPECT_EQ(server_->FeatureStatus(), 5) << "this client itself does not present";

  // Stop: the receiver hears the stop for Bravo; the mark goes.
  ASSERT_TRUE(Wait([&] { return stop->isVisible() && stop->isEnabled(); }));
  ASSERT_NO_FATAL_FAILURE(uitest::ClickWidget(clicks_.get(), stop));
  EXPECT_EQ(Ask("wait-job OVC_CMD_StopFeature 1 " + std::to_string(kRoadMs), kRoadMs), "job yes");
  EXPECT_EQ(Ask("wait-presenter - " + std::to_string(kRoadMs), kRoadMs), "presenter yes");
  EXPECT_TRUE(Wait([&] { return admin_->AttendeeModel()->Status(bravo) != qvui::AttendeeListModel::kPresenting; }));

  // The menu's toggle leaves conference control: the basic panel returns, and
  // Bravo's preview ends with the role. The receiver heard every request sent
  // before the leave by the time it answered the leave (one channel, in order):
  // none comes after it.
  if (realJoiners) {
    ASSERT_NE(admin_->m_pCurrentPreviewer(), nullptr) << "Bravo's preview no longer runs";
  }
  QAction* toggle = admin_->Panel()->menuDisableConfCtrl();
  ASSERT_NE(toggle, nullptr);
  toggle->trigger();
  ASSERT_TRUE(Wait([&] { return server_->CurrentControlMode() == 0; })) << "still in conference control";
  EXPECT_FALSE(server_->isAdm());
  EXPECT_TRUE(Wait([&] { return Drawn(basic_->Panel()) && !admin_->Panel()->isVisible(); }));
  EXPECT_EQ(admin_->m_pCurrentPreviewer(), nullptr);
  if (realJoiners) {
    const std::string heard = Ask("commands QV_DTS_CMD_GetPreview2");
    ASSERT_EQ(heard.rfind("commands ", 0), 0u) << heard;
    const int before = std::stoi(heard.substr(9));
    EXPECT_GT(before, 0);
    // A running preview asks every 0.2 s while its pictures come.
    EXPECT_EQ(Ask("wait-command QV_DTS_CMD_GetPreview2 " + std::to_string(before + 1) + " " +
                      std::to_string(kAfterLeaveMs),
                  kAfterLeaveMs),
              "command no")
        << "Bravo is still asked for pictures after the admin left";
  }
  EXPECT_EQ(alerts_.alerts().Count(apptest::FakeShellAlerts::Shown::kError), 0u);
}

// ---- The end a signal asks for while an administrator's wait is open

// The wait: the login's "SetAttributes" (its own bound 25 s) or the set-password
// command (60 s), the receiver never answering either. The panels are hidden while
// their windows are up, so the end comes from a signal.
enum class AdminWait { kLogin, kSetPassword };

struct AdminExitCase {
  const char* label;
  AdminWait wait;
};

class AdminExitEndToEndTest : public ConferenceControlEndToEndTest,
                              public ::testing::WithParamInterface<AdminExitCase> {
 protected:
  void TearDown() override {
    // The end held this thread's waits for good; the tear-down waits again.
    EndProgramExit();
    ConferenceControlEndToEndTest::TearDown();
  }

  // The login window's OK with the administrator's name and password.
  AdminAuthWindow* OpenLogin() { return OpenAdminLoginWindow(kAdminName, kAdminPassword); }
};

TEST_P(AdminExitEndToEndTest, TheSignalsEndEndsTheWaitAtOnce) {
  const AdminExitCase& c = GetParam();
  ASSERT_EQ(Ask("joiner-add " + ownId_), "ok");
  ASSERT_NO_FATAL_FAILURE(LogIn());
  QPushButton* ok = nullptr;
  double waitBoundSeconds = 0;
  if (c.wait == AdminWait::kLogin) {
    ASSERT_EQ(Ask("mute SetAttributes"), "ok");
    AdminAuthWindow* login = OpenLogin();
    ASSERT_NE(login, nullptr);
    ok = login->ButtonOk();
    waitBoundSeconds = server_->Options().setAttributesWaitSeconds;
  } else {
    // The role taken, then the admin panel's "change password", "Yes": the
    // set-password window with both fields filled.
    AdminAuthWindow* login = OpenLogin();
    ASSERT_NE(login, nullptr);
    ASSERT_NO_FATAL_FAILURE(uitest::ClickWidget(clicks_.get(), login->ButtonOk()));
    ASSERT_TRUE(Wait([&] { return server_->isAdm() && Drawn(admin_->Panel()); })) << "no admin panel";
    ASSERT_EQ(Ask("mute SetAdminPassword"), "ok");
    admin_->ChangePwd_Click();
    SetAdmPwdWinController* setter = admin_->m_pSetAdmPwdWinController();
    ASSERT_NE(setter, nullptr);
    SetAdmPwdWin* window = setter->PasswordWindow();
    ASSERT_TRUE(Wait([&] { return Drawn(window); })) << "no set-password window";
    window->NewPasswordText()->setText(QStringLiteral("road-new-5521"));
    window->ConfirmText()->setText(QStringLiteral("road-new-5521"));
    ok = window->ButtonOk();
    waitBoundSeconds = PBCCommandAssistant::Options().noLimitWaitSeconds;
  }
  ASSERT_NE(ok, nullptr);

  const std::string command = c.wait == AdminWait::kLogin ? "SetAttributes" : "SetAdminPassword";
  uitest::TimedEnd end(alerts_.alerts());
  // Cancelled when the test returns: it uses its locals.
  uitest::TimerGuard actionTimer;
  // OK arrives through the X server; once the receiver has heard the command, OK's
  // handler waits for the answer below this task: the end comes in then.
  std::function<void()> poll;
  poll = [&] {
    // Asked without turning the loop: the click must not be handled in here.
    if (standIn_->Ask("wait-command " + command + " 1 0") != "command yes") {
      actionTimer.id = GuiThread::StartTimer(uitest::kExitPollMs, poll);
      return;
    }
    end.Begin();
    delegate_->TerminateInOrder();
  };
  actionTimer.id = GuiThread::StartTimer(uitest::kExitPollMs, poll);
  ASSERT_NO_FATAL_FAILURE(uitest::ClickWidget(clicks_.get(), ok));
  // The end ended this wait too (it began before it): it returns once OK's
  // handler has.
  Wait([&] { return end.begun(); }, waitBoundSeconds);
  const int64_t endedMs = end.ElapsedMs();
  ASSERT_TRUE(end.begun()) << "the end did not come";
  EXPECT_LT(endedMs, uitest::kExitEndsMs) << "the end sat out the receiver's wait";
  EXPECT_LT(endedMs + uitest::kExitActionMs, static_cast<int64_t>(waitBoundSeconds * 1000));
  RecordProperty("exit_ms", static_cast<int>(endedMs));
  EXPECT_EQ(alerts_.alerts().Quits(), std::vector<int>{0});
  EndProgramExit();
  ASSERT_TRUE(Wait([&] { return end.hideCallsAtHalf() >= 0; })) << "the half-second sample did not run";
  EXPECT_GT(end.hideCallsAtHalf(), end.hideCallsBefore())
      << "HideWindowsForExit was not called (on the fake alerts) within half a second";
}

INSTANTIATE_TEST_SUITE_P(Table, AdminExitEndToEndTest,
                         ::testing::Values(AdminExitCase{"admin_login_unanswered_signal", AdminWait::kLogin},
                                           AdminExitCase{"set_password_unanswered_signal", AdminWait::kSetPassword}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace conference_control_end_to_end_test
