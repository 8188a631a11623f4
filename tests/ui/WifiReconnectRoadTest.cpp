// The Wi-Fi pairing mode's reconnect after a lost session, through the program's
// shell on the loopback network (the road rig in the Wi-Fi pairing mode: the
// application delegate with the program's windows over the real system and server
// objects, the receiver stand-in program on 127.0.0.1). Logged in through the
// Wi-Fi pairing window to a receiver on this network that asks for a code, the
// receiver goes: the session ends with its alert, and the window logs in
// again by itself under its progress box with the code it still holds. Where that
// reconnect ends, the session-end alert is what the user has in front: the X
// server stacks it on top and gives it the keyboard, no modal box is left, and
// Return closes it:
// - the reconnect fails (nothing listens any more): its modal "Connection Error"
//   holds the keyboard over the pairing window it brought back, and Return answers
//   it;
// - the receiver, still running, ends the session instead and takes the new
//   log-in: the reconnect's login succeeds and the basic panel comes back; over
//   both log-ins the X server mapped no window only to unmap it at once;
// - the receiver's row is gone from the list when the reconnect looks for it: no
//   log-in, and the pairing window comes back with its list, so a window of the
//   program is left once the alert is answered.
// A receiver that ends every session at once (500 ms after it opens) gets the
// user's log-in and three of the reconnect's, then no more: the pairing window
// shows its list with one session-end alert in front (a newer end replaces the
// older one's alert). One that ends only the first three sessions is logged in to
// a fourth time by the reconnect, the panel back with one session-end alert.
//
// What it checks is the X server's stacking and focus: under the thread sanitizer,
// where Qt stays offscreen, it is skipped.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTableView>
#include <QString>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/AppDelegate.h"
#include "app/BelongingsRecordApple.h"
#include "app/GuiThread.h"
#include "app/OVCEvent.h"
#include "app/OVCServer.h"
#include "app/QVSystem.h"
#include "platform/InputInjector.h"
#include "support/app/FakeShellAlerts.h"
#include "support/kit/KitTime.h"
#include "support/platform/LogCounter.h"
#include "support/receiver/StandInProgram.h"
#include "support/ui/XStacking.h"
#include "ui/AlertPresenter.h"
#include "ui/BasicPanelController.h"
#include "ui/LoginCodeWindowController.h"
#include "ui/RecordedAlerts.h"
#include "ui/ShellRoadRig.h"
#include "ui/WifiConnectionRoad.h"
#include "ui/WifiPairingPanel.h"
#include "ui/WifiPairingPanelController.h"

namespace wifi_reconnect_road_test {

constexpr char kCode[] = "6173";
constexpr char kReceiverName[] = "QRX-Reconnect";
constexpr char kLostReason[] = "The connection to the receiver was lost.";
constexpr char kEndedReason[] = "The receiver ended the session.";
using uitest::kEndedMessage;
using uitest::kReturnKey;
// The shell's line where the reconnect's end brings its alert back in front.
constexpr char kRaisedLine[] = "The session-end alert is brought to the front again";
// The transport gives up on a receiver that went away once its recovery is refused.
constexpr double kSessionEndSeconds = 90.0;

// What the modal alert was when the test answered it.
struct ModalSeen {
  QString text;
  QString informative;
  bool onTop = false;
  bool heldTheKeyboard = false;
};

class WifiReconnectRoadTest : public uitest::ShellRoad {
 protected:
  void SetUp() override {
#if defined(QV_TSAN_BUILD)
    GTEST_SKIP() << "reads the X server's stacking and focus; Qt is offscreen under the thread sanitizer";
#else
    onScreen_ = InstallRecordedAlerts(uitest::RecordedAlerts::Modal::kOnScreen, [this] { AnswerModalByReturn(); });
    uitest::ShellRoadStart start = uitest::RoadStart("QV_UI_WIFI_RECONNECT_ROAD", "ui.wifi_reconnect_road", kCode);
    start.wifiPairing = true;
    start.standInArguments = standInArguments_;
    StartRoad(std::move(start));
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NE(clicks_, nullptr);
#endif
  }

  void TearDown() override {
    ShellRoad::TearDown();
    onScreen_.reset();
  }

  void ReleaseWindows() override { codeWindow_ = nullptr; }

  void PressReturn() {
    ASSERT_EQ(clicks_->Key(kReturnKey, true, 0), InputOutcome::kDone);
    ASSERT_EQ(clicks_->Key(kReturnKey, false, 0), InputOutcome::kDone);
  }

  // From inside the modal alert's loop: once the box is on the screen with the
  // keyboard, Return through the X server; a box that never gets the keyboard is
  // closed by hand (and the test fails), so the road goes on.
  void AnswerModalByReturn() {
    modalWait_.Restart();
    GuiThread::Post([this] { PollModal(); });
  }

  void PollModal() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box != nullptr && Drawn(box)) {
      uitest::SyncQtWithServer();
      const std::vector<uitest::XTopLevel> stack = uitest::MappedTopLevels(ScreenDisplay());
      ModalSeen seen;
      seen.text = box->text();
      seen.informative = box->informativeText();
      seen.onTop = !stack.empty() && stack.back().id == box->winId();
      seen.heldTheKeyboard = uitest::KeyboardFocus(ScreenDisplay()) == box->winId();
      if (seen.heldTheKeyboard || modalWait_.ElapsedMs() > kRoadSeconds * 1000) {
        modals_.push_back(seen);
        if (seen.heldTheKeyboard) {
          PressReturn();
        } else {
          box->done(0);
        }
        return;
      }
    }
    GuiThread::StartTimer(10, [this] { PollModal(); });
  }

  // The LAN domain logged in; the stand-in reported by the scan as a receiver on
  // this network that asks for a code, chosen; Select, its code, OK: logged in,
  // the basic panel drawn.
  void LogInThroughTheWifiWindow() {
    ASSERT_NO_FATAL_FAILURE(ChooseTheReceiverWithItsCode());
    ASSERT_TRUE(Wait([&] { return server_->ConnectStatus() == 0; })) << "no login";
    ASSERT_TRUE(Wait([&] { return Drawn(basic_->Panel()); })) << "no basic panel";
  }

  // As LogInThroughTheWifiWindow, up to the code's OK (the login under way).
  void ChooseTheReceiverWithItsCode() {
    ASSERT_NO_FATAL_FAILURE(ChooseStandInInTheWifiWindow(kReceiverName, kCode, &codeWindow_));
  }

  // The session-end alert's box on the screen; null when none shows.
  static QMessageBox* SessionEndBox() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(window);
      if (box != nullptr && box->isVisible() && box->text() == QLatin1String(kEndedMessage)) return box;
    }
    return nullptr;
  }

  size_t EndedAlerts() {
    size_t ended = 0;
    for (const auto& shown : alerts_.alerts().Alerts()) {
      ended += shown.alert.messageText == QLatin1String(kEndedMessage) ? 1 : 0;
    }
    return ended;
  }

  // Where the reconnect has ended: the session-end alert (one, with |reason|) is
  // the top of the X stack and holds the keyboard, no modal box is open nor any
  // other box shown, and Return closes it.
  void ExpectTheSessionEndAlertInFront(const char* reason) {
    EXPECT_EQ(EndedAlerts(), 1u);
    QMessageBox* box = SessionEndBox();
    ASSERT_NE(box, nullptr) << "the session-end alert is not open";
    EXPECT_EQ(box->informativeText(), QLatin1String(reason));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "a modal box is left";
    for (QWidget* window : QApplication::topLevelWidgets()) {
      auto* other = qobject_cast<QMessageBox*>(window);
      EXPECT_TRUE(other == nullptr || other == box || !other->isVisible())
          << "another box shows: " << other->text().toStdString();
    }
    const unsigned long boxId = box->winId();
    std::vector<uitest::XTopLevel> stack;
    EXPECT_TRUE(Wait([&] {
      uitest::SyncQtWithServer();
      stack = uitest::MappedTopLevels(ScreenDisplay());
      return !stack.empty() && stack.back().id == boxId;
    })) << "the session-end alert is not the top of the X stacking order (" << stack.size()
        << " windows mapped, the alert at " << uitest::StackIndex(stack, boxId) << ")";
    EXPECT_TRUE(Wait([&] { return uitest::KeyboardFocus(ScreenDisplay()) == boxId; }))
        << "the session-end alert does not hold the keyboard (it is " << uitest::KeyboardFocus(ScreenDisplay())
        << ", the alert " << boxId << ")";
    ASSERT_NO_FATAL_FAILURE(PressReturn());
    EXPECT_TRUE(Wait([&] { return SessionEndBox() == nullptr; })) << "Return did not close the session-end alert";
  }

  // The session-end alerts' boxes on the screen.
  static std::vector<QMessageBox*> SessionEndBoxes() {
    std::vector<QMessageBox*> boxes;
    for (QWidget* window : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(window);
      if (box != nullptr && box->isVisible() && box->text() == QLatin1String(kEndedMessage)) boxes.push_back(box);
    }
    return boxes;
  }

  // How many session-end alerts' boxes the X server has mapped.
  int MappedSessionEndBoxes() {
    uitest::SyncQtWithServer();
    const std::vector<uitest::XTopLevel> stack = uitest::MappedTopLevels(ScreenDisplay());
    int mapped = 0;
    for (QWidget* window : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(window);
      if (box == nullptr || box->text() != QLatin1String(kEndedMessage) || box->internalWinId() == 0) continue;
      mapped += uitest::StackIndex(stack, box->internalWinId()) >= 0 ? 1 : 0;
    }
    return mapped;
  }

  // The stand-in's accepted log-ins ("state <accepted> ..."); -1 unread.
  int AcceptedLogIns() {
    const std::string state = Ask("state");
    int accepted = -1;
    if (std::sscanf(state.c_str(), "state %d", &accepted) != 1) return -1;
    return accepted;
  }

  std::vector<std::string> standInArguments_;
  std::shared_ptr<uitest::RecordedAlerts> onScreen_;
  LoginCodeWindowController* codeWindow_ = nullptr;
  std::vector<ModalSeen> modals_;
  qvtest::Stopwatch modalWait_;
};

// The receiver killed, nothing listens where the reconnect logs in: its failure
// alert is modal, on top with the keyboard over the pairing window, and answered by
// Return; then the session-end alert is in front.
TEST_F(WifiReconnectRoadTest, AFailedReconnectLeavesTheSessionEndAlertInFront) {
  ASSERT_NO_FATAL_FAILURE(LogInThroughTheWifiWindow());
  standIn_->Kill();
  ASSERT_TRUE(Wait([&] { return !modals_.empty() && wifi_->Road().CurrentStep() == qvui::WifiRoadStep::kIdle; },
                   kSessionEndSeconds))
      << "the reconnect did not fail with an alert";
  ASSERT_EQ(modals_.size(), 1u);
  EXPECT_EQ(modals_[0].text, QStringLiteral("Connection Error"));
  EXPECT_TRUE(modals_[0].onTop) << "the reconnect's alert is not in front";
  EXPECT_TRUE(modals_[0].heldTheKeyboard) << "the reconnect's alert does not hold the keyboard";
  EXPECT_EQ(server_->ConnectStatus(), 1);
  EXPECT_TRUE(Drawn(wifi_->Panel())) << "the pairing window is not back";
  ASSERT_NO_FATAL_FAILURE(ExpectTheSessionEndAlertInFront(kLostReason));
  EXPECT_TRUE(Drawn(wifi_->Panel()));
}

// The receiver, still running, ends the session and takes the reconnect's log-in:
// the login succeeds, the basic panel comes back, and the session-end alert is in
// front of it.
TEST_F(WifiReconnectRoadTest, ASuccessfulReconnectLeavesTheSessionEndAlertInFront) {
  uitest::MapRecord record(ScreenDisplay());
  ASSERT_TRUE(record.ok());
  ASSERT_NO_FATAL_FAILURE(LogInThroughTheWifiWindow());
  ASSERT_EQ(Ask("end-session"), "ok");
  ASSERT_TRUE(Wait([&] { return EndedAlerts() > 0; }, kSessionEndSeconds)) << "the session did not end";
  ASSERT_TRUE(Wait([&] {
    return server_->ConnectStatus() == 0 && Drawn(basic_->Panel()) &&
           wifi_->Road().CurrentStep() == qvui::WifiRoadStep::kIdle;
  })) << "the reconnect did not log in";
  EXPECT_TRUE(modals_.empty());
  ASSERT_NO_FATAL_FAILURE(ExpectTheSessionEndAlertInFront(kEndedReason));
  // The log-ins and the reconnect mapped no window only to unmap it at once (the
  // reconnect confirms its code without showing the login-code window).
  uitest::ExpectNoWindowMappedAndUnmappedAtOnce(record);
}

// The receiver ends the session, and its row goes from the list after the
// reconnect's box showed (the scan reports it gone): the reconnect finds no row to
// log in to. The session-end alert is in front, brought there once, and once it is
// answered the pairing window is on the screen with its list and its scan.
TEST_F(WifiReconnectRoadTest, AReceiverGoneFromTheListLeavesThePairingWindowWithItsList) {
  ASSERT_NO_FATAL_FAILURE(LogInThroughTheWifiWindow());
  qvtest::LogCounter raised(kRaisedLine);
  bool lost = false;
  wifi_->Road().setStepListener([&](qvui::WifiRoadStep step) {
    if (step != qvui::WifiRoadStep::kReconnectSelect) return;
    std::thread tracer([&] { wifi_->delDiscoverBelongingRecord(StandInRecord(kReceiverName).get()); });
    tracer.join();
    // The report is posted to the window: taken before the row is looked for.
    lost = Wait([&] { return wifi_->searchAPAndDeviceRow(QString::fromLatin1(kReceiverName), 1) < 0; });
  });
  ASSERT_EQ(Ask("end-session"), "ok");
  ASSERT_TRUE(Wait([&] { return EndedAlerts() > 0; }, kSessionEndSeconds)) << "the session did not end";
  ASSERT_TRUE(Wait([&] { return lost && wifi_->Road().CurrentStep() == qvui::WifiRoadStep::kIdle; }))
      << "the reconnect did not end";
  wifi_->Road().setStepListener(nullptr);
  EXPECT_LT(wifi_->searchAPAndDeviceRow(QString::fromLatin1(kReceiverName), 1), 0);
  EXPECT_TRUE(modals_.empty());
  EXPECT_EQ(server_->ConnectStatus(), 1);
  ASSERT_NO_FATAL_FAILURE(ExpectTheSessionEndAlertInFront(kEndedReason));
  EXPECT_EQ(raised.count(), 1);
  EXPECT_TRUE(Wait([&] { return Drawn(wifi_->Panel()); })) << "no window of the program is left on the screen";
  ASSERT_NE(wifi_->Panel(), nullptr);
  EXPECT_TRUE(wifi_->Panel()->imDeviceAndAPList->isVisible()) << "the pairing window does not show its list";
  EXPECT_EQ(wifi_->currentSceneState(), qvui::WifiPairingPanelController::kSceneState_Step1);
  EXPECT_TRUE(wifi_->m_bStartScanBelongings()) << "the list's scan does not run";
  EXPECT_FALSE(Drawn(basic_->Panel()));
}

// The receiver ends sessions by itself, each 500 ms after it opens: every one
// (Endings() -1) or only the first Endings().
class WifiReconnectQuickEndsRig : public WifiReconnectRoadTest {
 protected:
  // The reconnect's cycles on a slow machine: the give-up comes after four
  // log-ins, each some 4 s apart on an idle one.
  static constexpr double kCyclesSeconds = 120.0;

  virtual int Endings() const = 0;

  void SetUp() override {
    standInArguments_ = {"--end-session-after-ms", "500", "--end-session-count", std::to_string(Endings())};
    WifiReconnectRoadTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The sessions as the server reports them (a session may end before a poll
    // sees it open).
    connects_ = server_->ConnectStatusChanged().AddHandler(this, "OnConnectStatus:", [this](const QVariant& argument) {
      const std::optional<OVCValueChange> change = DecodeValueChange(argument);
      if (!change) return;
      if (change->newValue == 0) ++logIns_;
      if (change->oldValue == 0 && change->newValue == 1) ++ends_;
    });
  }

  void TearDown() override {
    connects_.Reset();
    WifiReconnectRoadTest::TearDown();
  }

  // The session-end alert |box| is the top of the X stack and holds the keyboard;
  // Return closes it (and every other session-end alert).
  void ExpectInFrontAndClosedByReturn(QMessageBox* box) {
    const unsigned long boxId = box->winId();
    EXPECT_TRUE(Wait([&] {
      uitest::SyncQtWithServer();
      const std::vector<uitest::XTopLevel> stack = uitest::MappedTopLevels(ScreenDisplay());
      return !stack.empty() && stack.back().id == boxId;
    })) << "the session-end alert is not the top of the X stacking order";
    EXPECT_TRUE(Wait([&] { return uitest::KeyboardFocus(ScreenDisplay()) == boxId; }))
        << "the session-end alert does not hold the keyboard";
    ASSERT_NO_FATAL_FAILURE(PressReturn());
    EXPECT_TRUE(Wait([&] { return SessionEndBoxes().empty(); })) << "Return did not close the session-end alert";
  }

  OVCEvent::Subscription connects_;
  int logIns_ = 0;
  int ends_ = 0;
};

class WifiReconnectGivesUpTest : public WifiReconnectQuickEndsRig {
 protected:
  int Endings() const override { return -1; }
};

class WifiReconnectGoesOnTest : public WifiReconnectQuickEndsRig {
 protected:
  static constexpr int kEndings = 3;
  int Endings() const override { return kEndings; }
};

// Every session ends at once: the user's log-in and three of the reconnect's, each
// ended within its 10 s, and no log-in in the 10 s after the fourth end. One
// session-end alert is mapped, in front with the keyboard, over the pairing window
// that shows its list (the receiver still in it, the scan running) until the user
// chooses; Return closes the alert and leaves that window.
TEST_F(WifiReconnectGivesUpTest, AfterThreeQuickEndsThePairingWindowShowsItsList) {
  const qvtest::Stopwatch run;
  ASSERT_NO_FATAL_FAILURE(ChooseTheReceiverWithItsCode());
  ASSERT_TRUE(Wait([&] { return logIns_ >= 1; })) << "no login";
  ASSERT_TRUE(Wait(
      [&] {
        return ends_ >= 1 + AppDelegate::kReconnectQuickEndsToGiveUp && server_->ConnectStatus() == 1 &&
               wifi_->Road().CurrentStep() == qvui::WifiRoadStep::kIdle;
      },
      kCyclesSeconds))
      << "the sessions did not end: " << logIns_ << " log-ins, " << ends_ << " ends";
  const int logInsAtTheEnd = logIns_;
  EXPECT_FALSE(Wait([&] { return logIns_ > logInsAtTheEnd; }, AppDelegate::kReconnectQuickEndMs / 1000.0))
      << "the reconnect logged in again after " << logInsAtTheEnd << " log-ins";
  std::fprintf(stderr, "%d log-ins, the last end and 10 quiet seconds after %.1f s\n", logIns_,
               run.ElapsedMs() / 1000.0);
  EXPECT_EQ(logIns_, 1 + AppDelegate::kReconnectQuickEndsToGiveUp);
  EXPECT_EQ(AcceptedLogIns(), 1 + AppDelegate::kReconnectQuickEndsToGiveUp);
  EXPECT_EQ(Ask("sessions-ended"), "sessions-ended " + std::to_string(1 + AppDelegate::kReconnectQuickEndsToGiveUp));
  EXPECT_EQ(EndedAlerts(), static_cast<size_t>(1 + AppDelegate::kReconnectQuickEndsToGiveUp));
  EXPECT_TRUE(modals_.empty());

  // One alert, in front with the keyboard; the pairing window with its list.
  const std::vector<QMessageBox*> boxes = SessionEndBoxes();
  ASSERT_EQ(boxes.size(), 1u) << "session-end alerts shown";
  EXPECT_TRUE(Wait([&] { return MappedSessionEndBoxes() == 1; })) << MappedSessionEndBoxes() << " alerts mapped";
  ASSERT_TRUE(Wait([&] { return Drawn(wifi_->Panel()); })) << "the pairing window is not on the screen";
  EXPECT_TRUE(wifi_->Panel()->imDeviceAndAPList->isVisible()) << "the pairing window does not show its list";
  EXPECT_EQ(wifi_->currentSceneState(), qvui::WifiPairingPanelController::kSceneState_Step1);
  EXPECT_TRUE(wifi_->m_bStartScanBelongings()) << "the list's scan does not run";
  EXPECT_GE(wifi_->searchAPAndDeviceRow(QString::fromLatin1(kReceiverName), 1), 0) << "the receiver left the list";
  EXPECT_FALSE(Drawn(basic_->Panel()));
  ASSERT_NO_FATAL_FAILURE(ExpectInFrontAndClosedByReturn(boxes.front()));
  EXPECT_TRUE(Drawn(wifi_->Panel()));
  EXPECT_EQ(logIns_, 1 + AppDelegate::kReconnectQuickEndsToGiveUp);
}

// The first three sessions end at once, the next stays: the reconnect goes on
// after two quick ends and logs in a fourth time; the panel comes back with one
// session-end alert in front of it (each end's alert replaced the one before).
TEST_F(WifiReconnectGoesOnTest, AfterTwoQuickEndsTheReconnectLogsInAgain) {
  ASSERT_NO_FATAL_FAILURE(ChooseTheReceiverWithItsCode());
  ASSERT_TRUE(Wait([&] { return logIns_ >= 1; })) << "no login";
  const int endings = kEndings;
  ASSERT_TRUE(Wait(
      [&] {
        return logIns_ >= endings + 1 && server_->ConnectStatus() == 0 && Drawn(basic_->Panel()) &&
               wifi_->Road().CurrentStep() == qvui::WifiRoadStep::kIdle;
      },
      kCyclesSeconds))
      << "the reconnect did not log in again: " << logIns_ << " log-ins, " << ends_ << " ends";
  EXPECT_EQ(ends_, endings);
  EXPECT_EQ(AcceptedLogIns(), endings + 1);
  EXPECT_EQ(Ask("sessions-ended"), "sessions-ended " + std::to_string(endings));
  EXPECT_TRUE(modals_.empty());
  const std::vector<QMessageBox*> boxes = SessionEndBoxes();
  ASSERT_EQ(boxes.size(), 1u) << "session-end alerts shown";
  EXPECT_EQ(boxes.front()->informativeText(), QLatin1String(kEndedReason));
  EXPECT_TRUE(Wait([&] { return MappedSessionEndBoxes() == 1; })) << MappedSessionEndBoxes() << " alerts mapped";
  ASSERT_NO_FATAL_FAILURE(ExpectInFrontAndClosedByReturn(boxes.front()));
  EXPECT_TRUE(Drawn(basic_->Panel()));
  EXPECT_EQ(server_->ConnectStatus(), 0);
}

}  // namespace wifi_reconnect_road_test
