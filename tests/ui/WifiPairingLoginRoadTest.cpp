// The Wi-Fi pairing window's login against the receiver stand-in program on
// 127.0.0.1: the system object on the LAN test domain with the receivers' login
// port pointed at the stand-in, the server object over its player, and the window
// over both. A receiver found on this network is chosen, its code confirmed in the
// login-code window, and the stand-in holds the login: the window keeps running
// meanwhile (a timer posted as the login began runs, the "Auto login..." box
// paints, on the test's Xvfb its drawing is on the screen), Exit is answered at
// once and the window's close abandons the login as Exit does (its late answer
// changes nothing); an answer given late still logs in, or is explained.
//
// Under the address sanitizer Qt runs on the test's Xvfb; under the thread
// sanitizer it stays offscreen and the screen is not read.
#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QLineEdit>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariant>
#include <QVariantList>
#include <QWidget>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/AppSetting.h"
#include "app/BelongingsRecordApple.h"
#include "app/GuiThread.h"
#include "app/OVCEvent.h"
#include "app/OVCServer.h"
#include "app/QVPlayerAppleTranslator.h"
#include "app/QVSystem.h"
#include "app/QVSystemOptions.h"
#include "app/ReceiverFacade.h"
#include "core/RunLoopWaitUntil.h"
#include "lan/QVLanChannelCreator.h"
#include "pairing/PairingCipher.h"
#include "platform/InputInjector.h"
#include "player/QVPlayer.h"
#include "services/QVBroker.h"
#include "support/app/AppTestRig.h"
#include "support/app/FakeShellAlerts.h"
#include "support/app/FakeShellHost.h"
#include "support/kit/KitTime.h"
#include "support/lan/LanTestEnvironment.h"
#include "support/platform/FakeWifiBackend.h"
#include "support/platform/LogCounter.h"
#include "support/receiver/StandInProgram.h"
#include "support/ui/PaintCounter.h"
#include "support/ui/ScreenProbe.h"
#include "support/ui/XStacking.h"
#include "ui/InjectedKeys.h"
#include "ui/LoginCodeWindowController.h"
#include "ui/SkinTestRig.h"
#include "ui/SystemPreparationPanel.h"
#include "ui/SystemPreparationPanelController.h"
#include "ui/WifiPairingPanel.h"
#include "ui/WifiPairingPanelController.h"
#include "ui/WifiRoadsRig.h"
#include "ui/XcbTestApp.h"

namespace wifi_login_road_test {

using Controller = qvui::WifiPairingPanelController;

constexpr char kCode[] = "4826";
constexpr char kWrongCode[] = "4827";
constexpr char kReceiverName[] = "QRX-StandIn";
constexpr char kStatusHandler[] = "WifiPairingLoginRoadTest.ConnectStatus";
constexpr int kHeldLoginMs = 120000;
// The progress box's background, drawn in a colour of the test's own.
constexpr QRgb kBoxColour = 0xff2a9d4b;

#if defined(QV_TSAN_BUILD)
using LoginRoadBase = uitest::SkinTestRig;
#else
using LoginRoadBase = uitest::XcbTestAppOn<uitest::SkinTestRig>;
#endif

class WifiPairingLoginRoadTest : public LoginRoadBase {
 protected:
  void SetUp() override {
    LoginRoadBase::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!PairingCipherAvailable()) GTEST_SKIP() << "no DES on this machine";
    WritePacked("UI/Default/FeatureSet.dat", "<Functions FindServerByIP=\"false\"/>");
    QImage background(356, 178, QImage::Format_ARGB32);
    background.fill(QColor::fromRgba(kBoxColour));
    WriteImage("UI/Default/LoginCodeWindow/LoginCodeWindow_bg.png", background);
    AppSetting::defaultSetting()->setJoinerID(QStringLiteral("joiner-77"));

    QVLanChannelCreator::ResetForTesting();
    ASSERT_TRUE(standIn_.Start()) << standIn_.StartFailure();
    QVSystemOptions options;
    options.lanDomainName = QString::fromLatin1(lantest::kLanTestDomainName);
    options.lanUserName = QStringLiteral("lan@qvpresenter.invalid");
    // Not the receiver's code: the stand-in answers no scan, only the login.
    options.lanPassword = QStringLiteral("lan-secret-3307");
    options.player = apptest::TestPlayerOptions();
    options.receiverLoginPort = standIn_.ReceptionPort();
    new QVSystem(options);  // becomes the process-wide one
    system_ = QVSystem::defaultQVSystem();
    ASSERT_NE(system_, nullptr);
    ASSERT_TRUE(RunLoopWaitUntil(false, [&] { return system_->DomainHandle() != nullptr; }, uitest::kWaitSeconds));
    // A held login waits for its answer as long as the broker reads: long enough
    // for the test's steps on a slow machine.
    system_->QVPlayer()->GetQVPlayer()->GetBroker()->SetTimeouts(QVBroker::kDefaultWriteTimeoutMs, kHeldLoginMs);
    server_ = OVCServer::defaultOVCServer();
    ASSERT_NE(server_, nullptr);
    // When the login begins (connect status 2) a timer is posted: it runs while the
    // login still waits only when the login leaves the GUI loop running.
    watching_ = server_->ConnectStatusChanged().AddHandler(this, kStatusHandler, [this](const QVariant& argument) {
      const QVariantList change = argument.toList();
      if (change.size() < 3 || change[2].toInt() != 2) return;
      QTimer::singleShot(0, [this] {
        if (server_ != nullptr && server_->ConnectStatus() == 2) timerRanDuringLogin_ = true;
      });
    });

    shell_.quit = [this](int status) { quits_.push_back(status); };
    qvui::WifiPairingPanelOptions windowOptions =
        uitest::RoadsWindowOptions(std::make_shared<DefaultReceiverFacade>(system_, server_), shell_, backend_);
    windowOptions.windowsChangedBoundSeconds = 2;
    windowOptions.probeStopBoundSeconds = 2;
    window_ = std::make_unique<Controller>(QStringLiteral("WifiPairingPanel"), std::move(windowOptions));
    statuses_ = window_->WifiPairingFlowChanged().AddHandler(this, "statuses", [this](const QVariant& argument) {
      statusesSeen_.push_back(argument.toList().value(2).toInt());
    });
    // Shown without the refresh that showWindow presses: no sweep of the loopback
    // network runs beside the road (nor reports while the system object goes).
    ASSERT_NE(window_->PanelWindow(), nullptr);
    window_->Panel()->show();
  }

  void TearDown() override {
    if (window_ != nullptr) {
      statuses_.Reset();
      window_.reset();
    }
    watching_.Reset();
    // A login still held ends now, so the server's going does not wait for it.
    if (server_ != nullptr && server_->ConnectStatus() == 2) standIn_.Ask("release-held");
    if (server_ != nullptr && server_->ConnectStatus() == 0 && server_->FeatureStatus() == 5) server_->Logout();
    server_.reset();
    OVCServer::releaseDefaultOVCServer();
    QVSystem::releaseDefaultQVSystem();
    QVLanChannelCreator::ResetForTesting();
    if (HasFailure()) std::fprintf(stderr, "stand-in log:\n%s\n", standIn_.Log().c_str());
    LoginRoadBase::TearDown();
  }

  // One request to the stand-in from a worker thread while this thread turns the
  // event loop (the request may wait for what the window does); its answer line.
  std::string Ask(const std::string& request, int ms = 0) {
    std::string answer;
    std::atomic<bool> done{false};
    std::thread asking([&] {
      answer = standIn_.Ask(request, ms);
      done = true;
    });
    // Ask ends by itself within its own bound; the loop turns until then.
    RunLoopWaitUntil(false, [&] { return done.load(); }, (ms + 3 * qvtest::kLongWaitMs) / 1000.0);
    asking.join();
    return answer;
  }

  // Everything posted to the GUI thread before now has run.
  static void Drain() {
    auto done = std::make_shared<bool>(false);
    ASSERT_TRUE(GuiThread::Post([done] { *done = true; }));
    ASSERT_TRUE(RunLoopWaitUntil(false, [&] { return *done; }, uitest::kWaitSeconds));
  }

  // The stand-in, reported by the scan as a receiver on this network that asks
  // for a code, chosen in the list; Select shows the login-code window.
  void ChooseTheReceiver() {
    std::thread reporter([this] {
      BelongingsRecordApple record;
      record.setM_Name(QString::fromLatin1(kReceiverName));
      record.setM_Address(QStringLiteral("127.0.0.1"));
      record.setM_CommWay(1);
      record.setM_DiscoveringState(1);
      record.setM_bValid(true);
      record.setM_Version(0x10002);
      record.setDomainHandle(system_->DomainHandle());
      window_->addDiscoverBelongingRecord(&record);
    });
    reporter.join();
    const QString name = QString::fromLatin1(kReceiverName);
    ASSERT_TRUE(RunLoopWaitUntil(false, [&] { return window_->searchAPAndDeviceRow(name, 1) >= 0; },
                                 uitest::kWaitSeconds));
    window_->Selection().selectDeviceAndAPRow(static_cast<int>(window_->searchAPAndDeviceRow(name, 1)));
    window_->OnDeviceAndAPSelected();
    window_->imSelect_Click();
    ASSERT_NE(window_->LoginCodeWindow(), nullptr);
    ASSERT_TRUE(window_->LoginCodeWindow()->window() != nullptr && window_->LoginCodeWindow()->window()->isVisible());
  }

  // The code confirmed in the login-code window against a receiver that holds the
  // login: returns once the stand-in holds it.
  void ConfirmIntoAHeldLogin(const char* code) {
    ASSERT_EQ(Ask("hold-logins 1"), "ok");
    ASSERT_NO_FATAL_FAILURE(ChooseTheReceiver());
    window_->LoginCodeWindow()->setLoginCode(QString::fromLatin1(code));
    window_->LoginCodeWindow()->btnOK_Click();
    ASSERT_TRUE(RunLoopWaitUntil(false, [&] { return server_->ConnectStatus() == 2; }, uitest::kWaitSeconds))
        << "the login did not begin";
    ASSERT_EQ(Ask("wait-held 1 " + std::to_string(qvtest::kLongWaitMs)), "held yes");
  }

  // The progress box's window; null without one.
  QWidget* Box() {
    std::shared_ptr<::SystemPreparationPanelController> box = window_->m_SystemPreparationController();
    auto* prepared = dynamic_cast<qvui::SystemPreparationPanelController*>(box.get());
    return prepared != nullptr ? prepared->PanelWindow() : nullptr;
  }

  size_t Modals() { return alerts().Count(apptest::FakeShellAlerts::Shown::kModal); }

  qvtest::StandInProgram standIn_{QV_TEST_PROGRAM_RECEIVER_STANDIN, kCode};
  QVSystem* system_ = nullptr;
  std::shared_ptr<OVCServer> server_;
  OVCEvent::Subscription watching_;
  bool timerRanDuringLogin_ = false;
  apptest::FakeShellHost shell_;
  std::vector<int> quits_;
  std::shared_ptr<qvtest::FakeWifiBackend> backend_ = std::make_shared<qvtest::FakeWifiBackend>();
  std::unique_ptr<Controller> window_;
  std::vector<int> statusesSeen_;
  OVCEvent::Subscription statuses_;
};

// How the login is left while the receiver holds it.
struct LeaveCase {
  const char* name;
  bool exit;  // Exit; otherwise the window's close
};

// Failures name the case.
void PrintTo(const LeaveCase& c, std::ostream* os) { *os << c.name; }

class LeaveHeldLoginTest : public WifiPairingLoginRoadTest, public ::testing::WithParamInterface<LeaveCase> {};

// A receiver that holds the login: the loop runs on while it waits (a timer posted
// as the login began runs, the progress box "Auto login..." paints and shows on the
// screen), and the window can be left at once: Exit is answered (and the program
// would end) or the window closes, both while the login still waits, and the
// login's answer, once the receiver drops it, changes nothing more.
TEST_P(LeaveHeldLoginTest, TheWindowRunsOnDuringTheLoginAndLeavingItAbandonsTheLogin) {
  const LeaveCase& c = GetParam();
  qvtest::LogCounter failed("WiFiPairingWindow - step3 - login device fail");
  ASSERT_NO_FATAL_FAILURE(ConfirmIntoAHeldLogin(kCode));
  EXPECT_TRUE(window_->LoggingIn());
  EXPECT_EQ(window_->WifiPairingFlowStatus(), 6);
  EXPECT_TRUE(RunLoopWaitUntil(false, [&] { return timerRanDuringLogin_; }, uitest::kWaitSeconds))
      << "no event ran during the login";
  QWidget* box = Box();
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->isVisible());
  EXPECT_EQ(window_->m_SystemPreparationController()->message(), QStringLiteral("Auto login..."));
  uitest::PaintCounter paints(box);
  box->update();
  EXPECT_TRUE(RunLoopWaitUntil(false, [&] { return paints.paints() > 0; }, uitest::kWaitSeconds))
      << "the progress box was not painted during the login";
#if !defined(QV_TSAN_BUILD)
  // The box's drawing on the X screen, away from its text.
  const QRect corner(box->mapToGlobal(QPoint(4, 4)), QSize(24, 16));
  EXPECT_TRUE(RunLoopWaitUntil(
      false, [&] { return uitest::ShareOfColour(uitest::ScreenProbe(corner), kBoxColour, 8) > 0.9; },
      uitest::kWaitSeconds))
      << "the progress box is not on the screen during the login";
#endif
  EXPECT_EQ(server_->ConnectStatus(), 2);

  if (c.exit) {
    window_->ExitApp();
    EXPECT_EQ(quits_, (std::vector<int>{0}));
  } else {
    window_->close();
    EXPECT_EQ(window_->Panel(), nullptr);
  }
  EXPECT_EQ(server_->ConnectStatus(), 2) << "leaving waited for the login";
  EXPECT_FALSE(window_->LoggingIn());
  const std::vector<int> statusesBefore = statusesSeen_;

  // The receiver drops the login: the server's answer lands, the window's is gone.
  ASSERT_EQ(Ask("release-held"), "ok");
  ASSERT_TRUE(RunLoopWaitUntil(false, [&] { return server_->ConnectStatus() == 1; }, uitest::kWaitSeconds));
  ASSERT_NO_FATAL_FAILURE(Drain());
  EXPECT_EQ(Modals(), 0u);
  EXPECT_EQ(failed.count(), 0);
  EXPECT_EQ(statusesSeen_, statusesBefore);
}

INSTANTIATE_TEST_SUITE_P(Road, LeaveHeldLoginTest,
                         ::testing::Values(LeaveCase{"Exit", true}, LeaveCase{"Close", false}),
                         [](const ::testing::TestParamInfo<LeaveCase>& info) { return std::string(info.param.name); });

// What a late answer does: the road goes on as it would have at once.
struct LateAnswerCase {
  const char* name;
  const char* code;
  int status;        // the pairing status afterwards
  int connect;       // the server's connect status afterwards
  const char* alert;  // "" none
};

void PrintTo(const LateAnswerCase& c, std::ostream* os) { *os << c.name; }

class LateAnswerTest : public WifiPairingLoginRoadTest, public ::testing::WithParamInterface<LateAnswerCase> {};

TEST_P(LateAnswerTest, ALateAnswerStillLogsInOrIsExplained) {
  const LateAnswerCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(ConfirmIntoAHeldLogin(c.code));
  EXPECT_TRUE(RunLoopWaitUntil(false, [&] { return timerRanDuringLogin_; }, uitest::kWaitSeconds));
  ASSERT_EQ(Ask("answer-held"), "ok");
  ASSERT_TRUE(RunLoopWaitUntil(false, [&] { return !window_->LoggingIn(); }, uitest::kWaitSeconds))
      << "the login's answer did not land";
  EXPECT_EQ(server_->ConnectStatus(), c.connect);
  EXPECT_EQ(window_->WifiPairingFlowStatus(), c.status);
  QStringList shown;
  for (const apptest::FakeShellAlerts::Shown& alert : alerts().Alerts()) {
    if (alert.kind == apptest::FakeShellAlerts::Shown::kModal) {
      shown << alert.alert.messageText + "|" + alert.alert.informativeText;
    }
  }
  EXPECT_EQ(shown, std::string(c.alert).empty() ? QStringList() : QStringList{QString::fromLatin1(c.alert)});
}

INSTANTIATE_TEST_SUITE_P(
    Road, LateAnswerTest,
    ::testing::Values(LateAnswerCase{"RightCode", kCode, 7, 0, ""},
                      LateAnswerCase{"WrongCode", kWrongCode, 2, 1,
                                     "Connection Error|Login Fail! Please check login code again."}),
    [](const ::testing::TestParamInfo<LateAnswerCase>& info) { return std::string(info.param.name); });

#if !defined(QV_TSAN_BUILD)
// The login-code window opens with the keyboard (the X input focus) in its code
// field: the code typed through the X server lands there, and Return plays (the
// login goes with it); Escape closes the window.
TEST_F(WifiPairingLoginRoadTest, TheLoginCodeWindowTakesTheKeyboardAndReturnPlays) {
  std::unique_ptr<InputInjector> keys = OpenInputInjector(display().c_str());
  ASSERT_TRUE(keys != nullptr && keys->IsAvailable());
  const auto press = [&](int32_t code) { uitest::PressKey(*keys, code); };
  using uitest::kDigitKeys;
  using uitest::kEscapeKey;
  using uitest::kReturnKey;
  const auto holdsKeyboard = [&](QWidget* window, QWidget* field) {
    uitest::SyncQtWithServer();
    return window->isVisible() && uitest::KeyboardFocus(display()) == window->winId() &&
           QApplication::focusWidget() == field;
  };

  // Escape closes the window without a code.
  ASSERT_NO_FATAL_FAILURE(ChooseTheReceiver());
  auto* dialog = dynamic_cast<QWidget*>(window_->LoginCodeWindow()->window());
  ASSERT_NE(dialog, nullptr);
  QLineEdit* field = window_->LoginCodeWindow()->imLoginCode();
  EXPECT_TRUE(RunLoopWaitUntil(false, [&] { return holdsKeyboard(dialog, field); }, uitest::kWaitSeconds))
      << "the login-code window does not hold the keyboard in its field (X focus " << uitest::KeyboardFocus(display())
      << ", the window " << dialog->winId() << ")";
  ASSERT_NO_FATAL_FAILURE(press(kEscapeKey));
  EXPECT_TRUE(RunLoopWaitUntil(false, [&] { return !dialog->isVisible(); }, uitest::kWaitSeconds))
      << "Escape did not close the window";
  EXPECT_EQ(server_->ConnectStatus(), 1);

  // Again: the code typed, Return.
  ASSERT_NO_FATAL_FAILURE(ChooseTheReceiver());
  dialog = dynamic_cast<QWidget*>(window_->LoginCodeWindow()->window());
  ASSERT_NE(dialog, nullptr);
  field = window_->LoginCodeWindow()->imLoginCode();
  ASSERT_TRUE(RunLoopWaitUntil(false, [&] { return holdsKeyboard(dialog, field); }, uitest::kWaitSeconds));
  for (const char c : std::string(kCode)) ASSERT_NO_FATAL_FAILURE(press(kDigitKeys[c - '0']));
  ASSERT_TRUE(RunLoopWaitUntil(false, [&] { return field->text() == QLatin1String(kCode); }, uitest::kWaitSeconds))
      << "the typing did not land in the code field (" << field->text().size() << " characters)";
  ASSERT_NO_FATAL_FAILURE(press(kReturnKey));
  EXPECT_TRUE(RunLoopWaitUntil(false, [&] { return server_->ConnectStatus() == 0; }, uitest::kWaitSeconds))
      << "Return did not play";
}

// The login-code window opens empty each time the user is to type: a code refused
// before is not kept under the dots, so the next one goes to the receiver as typed
// (typed through the X server). A reconnect then confirms by itself the code that
// logged in last, and logs in.
TEST_F(WifiPairingLoginRoadTest, TheLoginCodeWindowOpensEmptyEachTimeAndAReconnectConfirmsTheLastCode) {
  std::unique_ptr<InputInjector> keys = OpenInputInjector(display().c_str());
  ASSERT_TRUE(keys != nullptr && keys->IsAvailable());
  const auto press = [&](int32_t code) { uitest::PressKey(*keys, code); };
  using uitest::kDigitKeys;
  using uitest::kReturnKey;
  // The window chosen anew, its code typed and Return pressed; false (with the
  // field's length) when the typing did not end as |code| in an empty field.
  const auto typeCode = [&](const char* code) {
    ASSERT_NO_FATAL_FAILURE(ChooseTheReceiver());
    auto* dialog = dynamic_cast<QWidget*>(window_->LoginCodeWindow()->window());
    ASSERT_NE(dialog, nullptr);
    QLineEdit* field = window_->LoginCodeWindow()->imLoginCode();
    EXPECT_TRUE(field->text().isEmpty()) << "the field holds " << field->text().size() << " characters";
    ASSERT_TRUE(RunLoopWaitUntil(
        false,
        [&] {
          uitest::SyncQtWithServer();
          return dialog->isVisible() && uitest::KeyboardFocus(display()) == dialog->winId() &&
                 QApplication::focusWidget() == field;
        },
        uitest::kWaitSeconds))
        << "the login-code window does not hold the keyboard";
    for (const char c : std::string(code)) ASSERT_NO_FATAL_FAILURE(press(kDigitKeys[c - '0']));
    const QString typed = QString::fromLatin1(code);
    ASSERT_TRUE(RunLoopWaitUntil(false, [&] { return field->text().endsWith(typed); }, uitest::kWaitSeconds))
        << "the typing did not land in the code field";
    EXPECT_EQ(field->text().size(), typed.size()) << "the code typed went after an earlier one";
    ASSERT_NO_FATAL_FAILURE(press(kReturnKey));
  };

  // A wrong code: refused, explained.
  ASSERT_NO_FATAL_FAILURE(typeCode(kWrongCode));
  ASSERT_TRUE(RunLoopWaitUntil(false, [&] { return Modals() == 1 && !window_->LoggingIn(); }, uitest::kWaitSeconds))
      << "the wrong code was not refused";
  EXPECT_EQ(server_->ConnectStatus(), 1);
  // The right one, typed into the window shown again: logged in.
  ASSERT_NO_FATAL_FAILURE(typeCode(kCode));
  EXPECT_TRUE(RunLoopWaitUntil(false, [&] { return server_->ConnectStatus() == 0; }, uitest::kWaitSeconds))
      << "the code typed the second time did not log in";
  EXPECT_EQ(Modals(), 1u);

  // The session lost: the reconnect confirms the code it logged in with.
  server_->Logout();
  ASSERT_TRUE(RunLoopWaitUntil(false, [&] { return server_->ConnectStatus() == 1; }, uitest::kWaitSeconds));
  window_->setReConnect(true);
  window_->Reconnect();
  EXPECT_TRUE(RunLoopWaitUntil(false, [&] { return server_->ConnectStatus() == 0 && !window_->LoggingIn(); },
                               uitest::kWaitSeconds))
      << "the reconnect did not log in";
  EXPECT_EQ(Modals(), 1u);
  int accepted = -1;
  int refused = -1;
  const std::string state = Ask("state");
  ASSERT_EQ(std::sscanf(state.c_str(), "state %d %d", &accepted, &refused), 2) << state;
  EXPECT_EQ(accepted, 2);
  EXPECT_EQ(refused, 1);
}
#endif

}  // namespace wifi_login_road_test
