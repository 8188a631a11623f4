// The control panels' controllers over a real server object whose logins run the
// fake playback controller: play, pause and stop (the server call and the start
// options by receiver version), the error alert by code and panel, the start's
// waited commands on older receivers (order, refusal, silence, a lost
// connection), visibility, keys, the login code label, the exit, the
// annotator, and the admin close and extend mode after their waits.
#include "ui/AdminControlPanelController.h"
#include "ui/BasicPanelController.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLatin1Char>
#include <QLatin1String>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/AppSetting.h"
#include "app/GuiThread.h"
#include "app/NotificationTranslatorApple.h"
#include "app/OVCEvent.h"
#include "app/OVCFeature.h"
#include "app/OVCScreenMirror.h"
#include "app/OVCServer.h"
#include "app/UserDefaults.h"
#include "core/RunLoopWaitUntil.h"
#include "platform/ResourceFolder.h"
#include "platform/VirtualDisplay.h"
#include "player/QVPBCGUIDelegate.h"
#include "support/app/FakePlaybackController.h"
#include "support/app/FakeShellAlerts.h"
#include "support/app/FakeShellParts.h"
#include "support/kit/KitTime.h"
#include "ui/AdminControlPanel.h"
#include "ui/ControlPanelWindow.h"
#include "ui/CustomShapeButton.h"
#include "ui/OVCErrorAlert.h"
#include "ui/PeerPropertyEditController.h"
#include "ui/ServerWindowsRig.h"

namespace {

using apptest::FakeControllerScript;
using apptest::FakePlaybackController;
using apptest::FakeShellAlerts;

constexpr char kSelfId[] = "panel-self";

Map ErrorAnswer(int32_t code) {
  Map map;
  map["ErrorCode"] = QVObj(code);
  return map;
}

class ControlPanelTest : public uitest::ServerWindowsRig {
 protected:
  ControlPanelTest() : ServerWindowsRig(kSelfId) {}
  void SetUp() override {
    ServerWindowsRig::SetUp();
    RecordPosts({QStringLiteral("QV_Desktop_Config_Cursor_Blending"), QStringLiteral("QV_VS_Scale_Down_HiDPI"),
                 QStringLiteral("QV_Desktop_Auto_Adjust"), QStringLiteral("QV_VS_VideoEncoder_Option_Profile")},
                [](const QString& key, const QVariantMap& data) {
                  return key.toStdString() + "=" + data.value(QStringLiteral("VALUE")).toString().toStdString();
                });
  }
  void ReleaseWindows() override {
    basic_.reset();
    admin_.reset();
  }

  // Once the session ends, a reconnect logs in again and runs |then| (once, with
  // |reconnected| set), for as long as the returned subscription lasts.
  OVCEvent::Subscription ReconnectWhenTheSessionEnds(bool* reconnected, std::function<void()> then) {
    return server_->ConnectStatusChanged().AddHandler(
        this, "reconnect", [this, reconnected, then = std::move(then)](const QVariant& argument) {
          const QVariantList raise = argument.toList();
          if (*reconnected || raise.isEmpty() || raise.back().toInt() != 1) return;
          *reconnected = true;
          Login(FakeControllerScript(), 0x10003);
          then();
        });
  }

  // The browser, the dongle, the Wi-Fi utility and the self-test window recorded.
  qvui::ControlPanelSeams Seams() {
    qvui::ControlPanelSeams seams = PanelSeams();
    seams.openUrl = [this](const QUrl& url) {
      opened_.push_back(url.toString().toStdString());
      return browser_;
    };
    shell_.dongle = [this]() -> std::shared_ptr<KRDongleController> { return parts_.flow->m_Dongle; };
    shell_.terminateWifiUtility = [this] { parts_.log->Add("shell.TerminateWifiUtility"); };
    shell_.selfTester = [this]() -> std::shared_ptr<::SelfTestWinController> { return parts_.selftest; };
    return seams;
  }
  qvui::BasicPanelController& Basic() {
    basic_ = std::make_unique<qvui::BasicPanelController>(Seams());
    basic_->ControlFeature(mirror_);
    return *basic_;
  }
  qvui::AdminControlPanelController& Admin() {
    admin_ = std::make_unique<qvui::AdminControlPanelController>(Seams());
    admin_->ControlFeature(mirror_);
    return *admin_;
  }

  // The names issued after the first |from| calls.
  std::vector<std::string> IssuedNames(size_t from) const {
    std::vector<std::string> names;
    const auto calls = controller_->IssuedCalls();
    for (size_t i = from; i < calls.size(); ++i) names.push_back(calls[i].name);
    return names;
  }
  size_t Modals() { return alerts().Count(FakeShellAlerts::Shown::kModal); }

  std::vector<std::string> opened_;
  bool browser_ = true;  // whether the browser takes a page
  apptest::FakeShellParts parts_;
  std::unique_ptr<qvui::BasicPanelController> basic_;
  std::unique_ptr<qvui::AdminControlPanelController> admin_;
};

// The error alert, by code and panel.

struct AlertCase {
  const char* label;
  int32_t code;
  bool admin;
  const char* title;  // null: no alert
  const char* text;
};

class OVCErrorAlertTest : public ::testing::TestWithParam<AlertCase> {};

TEST_P(OVCErrorAlertTest, TitleAndTextByCodeAndPanel) {
  const AlertCase& c = GetParam();
  const std::optional<ShellAlerts::Alert> alert = qvui::OVCErrorAlert(c.code, PanelTexts(), c.admin);
  if (c.title == nullptr) {
    EXPECT_FALSE(alert.has_value());
    return;
  }
  ASSERT_TRUE(alert.has_value());
  EXPECT_EQ(alert->messageText.toStdString(), c.title);
  EXPECT_EQ(alert->informativeText.toStdString(), c.text);
  EXPECT_TRUE(alert->buttons.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, OVCErrorAlertTest,
    ::testing::Values(AlertCase{"zero", 0, false, nullptr, nullptr},
                      AlertCase{"m1", -1, false, "Error", "Error Code :-1-Generic error"},
                      AlertCase{"m2", -2, true, "Error", "Error Code :-2-Argument error"},
                      AlertCase{"m3", -3, false, "Error", "Error Code :-3-Joiner not exist"},
                      AlertCase{"m4", -4, false, "Error", "Error Code :-4-Presenter not exist"},
                      AlertCase{"m5", -5, false, "Error", "Error Code :-5-Feature not support"},
                      AlertCase{"m6", -6, false, "Error", "Error Code :-6-Feature exist"},
                      AlertCase{"m7", -7, true, "Error", "Error Code :-7-Other task in progress"},
                      AlertCase{"m8", -8, false, "Warning", "Error Code :-8-Occupied!\nPlease Wait...."},
                      AlertCase{"m9", -9, false, "Error", "Error"},
                      AlertCase{"m10_basic", -10, false, "Error", "Error Code : Send command failed!!!"},
                      AlertCase{"m10_admin", -10, true, "Error", "Error"},
                      AlertCase{"m11", -11, false, "Error", "Error"},
                      AlertCase{"positive", 3, false, "Error", "Error"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ControlPanelTest, ErrorAlertSpeaksThePanelsLanguage) {
  WritePacked("UI/Default/FeatureSet.dat", "<Functions/>");
  WritePacked("Language/Lang.dat", "<Language English=\"en\" German=\"de\"/>");
  WritePacked("Language/German.dat",
              "<PanelForm ERROR=\"Fehler\" ERROR_CODE=\"Fehlercode :\" "
              "KOVCERROR_GENERIC_ERROR_WARNING=\"-Allgemeiner Fehler\"/>");
  SetLanguageDefault(QStringLiteral("de"));
  qvui::BasicPanelController& panel = Basic();
  ASSERT_NE(panel.PanelWindow(), nullptr);
  panel.ShowOVCError(-1);
  panel.ShowOVCError(0);
  const auto shown = alerts().Alerts();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].kind, FakeShellAlerts::Shown::kModal);
  EXPECT_EQ(shown[0].alert.messageText.toStdString(), "Fehler");
  EXPECT_EQ(shown[0].alert.informativeText.toStdString(), "Fehlercode :-1-Allgemeiner Fehler");
}

// Play and stop: the panel's state and button give the server call and options.

enum class Press { kPlay, kStop, kWithResult };

struct PlayCase {
  const char* label;
  bool admin;
  uint32_t version;
  int from;  // 5 idle, 2 running, 3 suspended
  Press press;
  const char* job;  // null: nothing issued
  int force;        // -1 absent, else the value
  bool enables;     // "EnableUSBBackChannel" and "EnableRemoteCursor" sent
};

class PlayStopTest : public ControlPanelTest, public ::testing::WithParamInterface<PlayCase> {};

TEST_P(PlayStopTest, StateAndButtonGiveTheServerCall) {
  const PlayCase& c = GetParam();
  setting_->setUSBBackChannelEnable(true);
  setting_->setRemoteCursorEnable(false);
  Login(FakeControllerScript(), c.version);
  qvui::ControlPanelCore* panel = c.admin ? static_cast<qvui::ControlPanelCore*>(&Admin()) : &Basic();
  ASSERT_EQ(panel->m_CurrentFeatureState(), 0);
  // The panel hears the status from now on; its window stays hidden, so no
  // command of older receivers interferes.
  if (c.from != 5) {
    ASSERT_EQ(server_->StartFeature(mirror_), 0);
    Report(1002);
    if (c.from == 3) Report(1005);
  } else {
    // The login's idle status came before the panel; a start and its failure
    // bring the panel to idle.
    FakeControllerScript failing;
    failing.reportEndToDelegate = true;
    failing.answersByName["KZ_CMD_Transfer"] = ErrorAnswer(-2);
    controller_->SetScript(failing);
    ASSERT_EQ(server_->StartFeature(mirror_), -2);
    FakeControllerScript plain;
    plain.reportEndToDelegate = true;
    controller_->SetScript(plain);
  }
  ASSERT_EQ(panel->m_CurrentFeatureState(), c.from);
  const size_t before = controller_->IssuedCalls().size();
  switch (c.press) {
    case Press::kPlay: panel->PlayClick(); break;
    case Press::kStop: panel->StopClick(); break;
    case Press::kWithResult: EXPECT_EQ(panel->StartMirrorwithResult(), 0); break;
  }
  const auto calls = controller_->IssuedCalls();
  std::vector<FakePlaybackController::Issued> made(calls.begin() + static_cast<long>(before), calls.end());
  if (c.job == nullptr) {
    EXPECT_TRUE(made.empty());
    return;
  }
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].name, c.job);
  Map args = made[0].args;
  if (c.force < 0) {
    EXPECT_EQ(args.count("Force"), 0u);
  } else {
    ASSERT_EQ(args.count("Force"), 1u);
    EXPECT_EQ(args["Force"].ToBool(), c.force == 1);
  }
  EXPECT_EQ(args.count("EnableUSBBackChannel"), c.enables ? 1u : 0u);
  EXPECT_EQ(args.count("EnableRemoteCursor"), c.enables ? 1u : 0u);
  if (c.enables) {
    EXPECT_TRUE(args["EnableUSBBackChannel"].ToBool());
    EXPECT_FALSE(args["EnableRemoteCursor"].ToBool());
  }
  EXPECT_EQ(Modals(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlayStopTest,
    ::testing::Values(
        PlayCase{"basic_idle_play_new", false, 0x10000, 5, Press::kPlay, "KZ_CMD_Transfer", 1, true},
        PlayCase{"basic_idle_play_old", false, 0xFFFF, 5, Press::kPlay, "KZ_CMD_Transfer", 1, false},
        PlayCase{"basic_idle_result", false, 0x10000, 5, Press::kWithResult, "KZ_CMD_Transfer", 0, true},
        PlayCase{"admin_idle_play", true, 0x10000, 5, Press::kPlay, "KZ_CMD_Transfer", -1, true},
        PlayCase{"admin_idle_result_old", true, 0xFFFF, 5, Press::kWithResult, "KZ_CMD_Transfer", -1, false},
        PlayCase{"basic_idle_stop", false, 0x10000, 5, Press::kStop, nullptr, -1, false},
        PlayCase{"basic_running_play", false, 0x10000, 2, Press::kPlay, "OVC_CMD_SuspendFeature", -1, false},
        PlayCase{"basic_running_stop", false, 0x10000, 2, Press::kStop, "OVC_CMD_StopFeature", -1, false},
        PlayCase{"admin_suspended_play", true, 0x10000, 3, Press::kPlay, "OVC_CMD_ResumeFeature", -1, false},
        PlayCase{"basic_suspended_stop", false, 0x10000, 3, Press::kStop, "OVC_CMD_StopFeature", -1, false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ControlPanelTest, FailedStartShowsItsCodeAndNotLoggedInGivesMinusOne) {
  qvui::BasicPanelController& panel = Basic();
  panel.StartMirror();  // not logged in
  FakeControllerScript script;
  script.answersByName["KZ_CMD_Transfer"] = ErrorAnswer(-8);
  Login(script, 0x10000);
  panel.StartMirror();
  const auto shown = alerts().Alerts();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].alert.informativeText.toStdString(), "Error Code :-1-Generic error");
  EXPECT_EQ(shown[1].alert.messageText.toStdString(), "Warning");
  EXPECT_EQ(shown[1].alert.informativeText.toStdString(), "Error Code :-8-Occupied!\nPlease Wait....");
  EXPECT_EQ(panel.m_Presenter(), nullptr);
}

// A receiver that accepts a job and does not follow it: the panel ends in a result
// the user sees, and Play works again.

class UnfollowedJobTest : public ControlPanelTest {
 protected:
  // A server with the bounds on the receiver given, logged in; the basic panel shown,
  // idle.
  qvui::BasicPanelController& ShownPanel(double startRunWaitSeconds, double stopEndWaitSeconds) {
    OVCServerOptions options = apptest::FakeControllerServerOptions();
    options.startRunWaitSeconds = startRunWaitSeconds;
    options.stopEndWaitSeconds = stopEndWaitSeconds;
    server_ = OVCServer::Create(player_.get(), options);
    // Made first, the panel hears the login's idle status.
    qvui::BasicPanelController& panel = Basic();
    Login(FakeControllerScript(), 0x10000);
    panel.showWindow();
    EXPECT_EQ(panel.m_CurrentFeatureState(), 5);
    EXPECT_TRUE(panel.PanelWindow() != nullptr && panel.PanelWindow()->isVisible());
    return panel;
  }
};

TEST_F(UnfollowedJobTest, AStartTheReceiverNeverRunsEndsInAnAlertAndIdle) {
  qvui::BasicPanelController& panel = ShownPanel(0.2, uitest::kWaitSeconds);
  panel.PlayClick();
  EXPECT_EQ(panel.m_CurrentFeatureState(), 1);
  ASSERT_TRUE(RunLoopWaitUntil(false, [&] { return Modals() == 1; }, uitest::kWaitSeconds)) << "no alert";
  const auto shown = alerts().Alerts();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].alert.messageText.toStdString(), "Error");
  EXPECT_EQ(shown[0].alert.informativeText.toStdString(), "The receiver did not start the presentation.");
  EXPECT_EQ(panel.m_CurrentFeatureState(), 5);
  EXPECT_EQ(server_->FeatureStatus(), 5);
  panel.PlayClick();
  EXPECT_EQ(Issued("KZ_CMD_Transfer").size(), 2u);
}

TEST_F(UnfollowedJobTest, AStopTheReceiverDoesNotFollowReturnsThePanelToIdle) {
  qvui::BasicPanelController& panel = ShownPanel(uitest::kWaitSeconds, 0.2);
  ASSERT_EQ(server_->StartFeature(mirror_), 0);
  Report(1002);
  ASSERT_EQ(panel.m_CurrentFeatureState(), 2);
  panel.StopClick();
  EXPECT_EQ(panel.m_CurrentFeatureState(), 4);
  // The controller ends the feature it was asked to close here.
  ASSERT_TRUE(RunLoopWaitUntil(false, [&] { return !Issued("QV_PBC_CMD_StopFeature").empty(); }, uitest::kWaitSeconds));
  Report(1004);
  ASSERT_TRUE(RunLoopWaitUntil(false, [&] { return panel.m_CurrentFeatureState() == 5; }, uitest::kWaitSeconds));
  EXPECT_EQ(Modals(), 0u);
  panel.PlayClick();
  EXPECT_EQ(Issued("KZ_CMD_Transfer").size(), 2u);
}

// A start on receivers up to 0xFFFF: the commands the panel waits for.

TEST_F(ControlPanelTest, HiddenPanelKeepsItsStateWhileStartingAndCatchesUpWhenShown) {
  FakeControllerScript script;
  script.answerDelayMs = -1;  // the start's job waits
  qvui::BasicPanelController& panel = Basic();
  Login(script, 0xFFFF);
  ASSERT_EQ(panel.m_CurrentFeatureState(), 5);
  ASSERT_NE(panel.PanelWindow(), nullptr);
  int32_t result = 1;
  bool shownInside = false;
  OVCEvent::Subscription watching = server_->FeatureStatusChanged().AddHandler(this, "test", [&](const QVariant& argument) {
    if (argument.toList().value(2).toInt() != 1) return;
    // Still starting: the hidden panel took nothing over and sent nothing.
    EXPECT_EQ(panel.m_CurrentFeatureState(), 5);
    EXPECT_TRUE(Issued("USBBackChannelEnable").empty());
    GuiThread::Post([&] {
      panel.showWindow();
      shownInside = true;
      controller_->ReleaseAnswers();
    });
  });
  result = panel.StartMirrorwithResult();
  watching.Reset();
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(shownInside);
  // Shown while starting: the scene caught up with the server's status.
  EXPECT_EQ(panel.m_CurrentFeatureState(), 5);
  ASSERT_NE(panel.CurrentSceneController(), nullptr);
  EXPECT_TRUE(Issued("USBBackChannelEnable").empty());
  Report(1002);
  EXPECT_EQ(panel.m_CurrentFeatureState(), 2);
}

struct OldReceiverCase {
  const char* label;
  Map usbAnswer;
  Map cursorAnswer;
  int answerDelayMs;
  double commandWait;
  int32_t result;
  std::vector<std::string> issued;
  bool posted;
};

class OldReceiverTest : public ControlPanelTest, public ::testing::WithParamInterface<OldReceiverCase> {};

TEST_P(OldReceiverTest, StartSendsBothCommandsInOrderOrCancelsWithTheAnswer) {
  const OldReceiverCase& c = GetParam();
  commandWait_ = c.commandWait;
  FakeControllerScript script;
  script.answersByName["USBBackChannelEnable"] = c.usbAnswer;
  script.answersByName["RemoteCursorEnable"] = c.cursorAnswer;
  script.answerDelayMs = c.answerDelayMs;
  Login(script, 0xFFFF);
  setting_->setRemoteCursorEnable(true);
  qvui::BasicPanelController& panel = Basic();
  panel.showWindow();
  ASSERT_TRUE(panel.window()->isVisible());
  const size_t before = controller_->IssuedCalls().size();
  EXPECT_EQ(panel.StartMirrorwithResult(), c.result);
  EXPECT_EQ(IssuedNames(before), c.issued);
  if (c.posted) {
    EXPECT_EQ(posts_, (std::vector<std::string>{"QV_Desktop_Config_Cursor_Blending=false",
                                                "QV_VS_Scale_Down_HiDPI=false", "QV_Desktop_Auto_Adjust=false"}));
  } else {
    for (const std::string& post : posts_) EXPECT_EQ(post.find("QV_VS_Scale_Down_HiDPI"), std::string::npos);
  }
  if (c.result != 0) {
    EXPECT_EQ(server_->FeatureStatus(), 5);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, OldReceiverTest,
    ::testing::Values(
        OldReceiverCase{"both_answered", Map(), Map(), 0, qvtest::kLongWaitSeconds, 0,
                        {"USBBackChannelEnable", "RemoteCursorEnable", "KZ_CMD_Transfer"}, true},
        OldReceiverCase{"first_refused", ErrorAnswer(-7), Map(), 0, qvtest::kLongWaitSeconds, -7,
                        {"USBBackChannelEnable"}, false},
        OldReceiverCase{"second_refused", Map(), ErrorAnswer(-5), 0, qvtest::kLongWaitSeconds, -5,
                        {"USBBackChannelEnable", "RemoteCursorEnable"}, false},
        // A silent receiver: the injected bound ends the wait.
        OldReceiverCase{"silent", Map(), Map(), -2, 0.5, -10, {"USBBackChannelEnable"}, false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ControlPanelTest, LostConnectionEndsTheCommandWait) {
  FakeControllerScript script;
  script.answerDelayMs = -2;  // never answers
  Login(script, 0xFFFF);
  // Once the command is out, the controller ends: the server goes idle. (Added
  // before the panel's handler, which waits inside the raise.)
  FakePlaybackController* controller = controller_;
  OVCEvent::Subscription watching = server_->FeatureStatusChanged().AddHandler(this, "test", [controller](const QVariant& argument) {
    if (argument.toList().value(2).toInt() == 1) GuiThread::Post([controller] { controller->Stop(); });
  });
  qvui::BasicPanelController& panel = Basic();
  panel.showWindow();
  QElapsedTimer timer;
  timer.start();
  const int32_t result = panel.StartMirrorwithResult();
  watching.Reset();
  // The lost connection cancels the wait (-10), unless the ending controller
  // answered the command as dropped (-6) first: the two race, as on a receiver.
  EXPECT_THAT(result, ::testing::AnyOf(-10, -6));
  // Far inside the command bound (the test's long wait).
  EXPECT_LT(timer.elapsed(), qvtest::kLongWaitMs);
  // The controller's end may close the wait before its report reaches the server.
  EXPECT_TRUE(RunLoopWaitUntil(false, [&] { return server_->ConnectStatus() == 1; }, uitest::kWaitSeconds));
}

TEST_F(ControlPanelTest, ConnectStatusIdleCancelsThePanelsWaitAtOnce) {
  commandWait_ = 60;
  FakeControllerScript script;
  script.answerDelayMs = -2;  // never answers; the controller stays
  Login(script, 0xFFFF);
  std::shared_ptr<OVCServer> server = server_;
  OVCEvent::Subscription watching = server_->FeatureStatusChanged().AddHandler(this, "test", [server](const QVariant& argument) {
    if (argument.toList().value(2).toInt() != 1) return;
    // Only the panel hears this status: the server itself stays connected.
    GuiThread::Post([server] {
      server->ConnectStatusChanged().Raise(QVariantList{QVariant::fromValue(server.get()), 0, 1});
    });
  });
  qvui::BasicPanelController& panel = Basic();
  panel.showWindow();
  QElapsedTimer timer;
  timer.start();
  const int32_t result = panel.StartMirrorwithResult();
  watching.Reset();
  EXPECT_EQ(result, -10);
  EXPECT_LT(timer.elapsed(), qvtest::kLongWaitMs);
  EXPECT_EQ(server_->ConnectStatus(), 0);
  EXPECT_TRUE(Issued("RemoteCursorEnable").empty());
  EXPECT_TRUE(Issued("KZ_CMD_Transfer").empty());
}

// Keys.

struct KeyCase {
  const char* label;
  bool admin;
  int key;
  Qt::KeyboardModifiers modifiers;
  bool consumed;
  bool statistics;  // "QVS_Command_Cal_Statistics" sent
  bool selfTest;
};

class PanelKeyTest : public ControlPanelTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(PanelKeyTest, ShortcutsActOnThePanelsOwnWindow) {
  const KeyCase& c = GetParam();
  Login(FakeControllerScript(), 0x10000);
  qvui::ControlPanelCore* panel = c.admin ? static_cast<qvui::ControlPanelCore*>(&Admin()) : &Basic();
  ShellWindow* shellWindow = c.admin ? admin_->PanelWindow() : basic_->PanelWindow();
  ASSERT_NE(shellWindow, nullptr);
  QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers);
  press.setAccepted(false);
  const bool consumed = QApplication::sendEvent(panel->Window(), &press);
  if (c.consumed) {
    EXPECT_TRUE(consumed);
  }
  const auto statistics = Issued("QVS_Command_Cal_Statistics");
  EXPECT_EQ(!statistics.empty(), c.statistics);
  if (c.statistics) {
    EXPECT_TRUE(panel->m_bCalStat());
    ASSERT_FALSE(statistics.empty());
    Map args = statistics.front().args;
    EXPECT_TRUE(args["Cal_Statistics"].ToBool());
  } else {
    EXPECT_FALSE(panel->m_bCalStat());
  }
  EXPECT_EQ(parts_.log->Has("selftest.showWindow"), c.selfTest);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PanelKeyTest,
    ::testing::Values(KeyCase{"basic_ctrl_i", false, Qt::Key_I, Qt::ControlModifier, true, true, false},
                      KeyCase{"admin_ctrl_i", true, Qt::Key_I, Qt::ControlModifier, false, false, false},
                      KeyCase{"basic_plain_i", false, Qt::Key_I, Qt::NoModifier, false, false, false},
                      KeyCase{"basic_ctrl_t", false, Qt::Key_T, Qt::ControlModifier, false, false, true},
                      KeyCase{"admin_ctrl_t", true, Qt::Key_T, Qt::ControlModifier, false, false, true},
                      KeyCase{"basic_escape", false, Qt::Key_Escape, Qt::NoModifier, true, false, false},
                      KeyCase{"admin_escape", true, Qt::Key_Escape, Qt::NoModifier, true, false, false}),
    [](const auto& info) { return std::string(info.param.label); });

// The login code label.

struct CodeCase {
  const char* label;
  const char* code;
  const char* shown;
};

class LoginCodeTest : public ControlPanelTest, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(LoginCodeTest, TheTesterPasswordIsNeverShown) {
  const CodeCase& c = GetParam();
  Login(FakeControllerScript(), 0x10000, c.code);
  qvui::BasicPanelController& panel = Basic();
  panel.showWindow();
  EXPECT_EQ(panel.LoginCodeText().toStdString(), c.shown);
  EXPECT_EQ(panel.Panel()->lbLoginCode()->textFormat(), Qt::PlainText);
}

INSTANTIATE_TEST_SUITE_P(Table, LoginCodeTest,
                         ::testing::Values(CodeCase{"plain", "1234", "1234"},
                                           CodeCase{"tester", "ZRGandor5273", "****"},
                                           CodeCase{"tester_other_case", "zrgANDOR5273", "****"},
                                           CodeCase{"markup", "<b>7</b>", "<b>7</b>"}),
                         [](const auto& info) { return std::string(info.param.label); });

// Web pages.

TEST_F(ControlPanelTest, WebPagesOpenOnlyForAnIPv4Address) {
  Login(FakeControllerScript(), 0x10000);
  qvui::BasicPanelController& panel = Basic();
  panel.webRemote();
  panel.menuNimbeo();
  EXPECT_EQ(opened_, (std::vector<std::string>{"http://127.0.0.1/remote", "http://127.0.0.1/remote/Nimbeo.html"}));
  EXPECT_TRUE(alerts().Alerts().empty());
}

// Without a browser the page's address reaches the user in an alert on the panel.
TEST_F(ControlPanelTest, WebPageWithoutABrowserGivesTheAddressToOpenByHand) {
  Login(FakeControllerScript(), 0x10000);
  browser_ = false;
  qvui::BasicPanelController& panel = Basic();
  ASSERT_NE(panel.PanelWindow(), nullptr);
  panel.Panel()->menuWebSetup()->trigger();
  ASSERT_EQ(opened_.size(), 1u);
  const auto shown = alerts().Alerts();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].kind, FakeShellAlerts::Shown::kSheet);
  EXPECT_EQ(shown[0].owner, panel.window());
  EXPECT_EQ(shown[0].alert.messageText.toStdString(), "Warning");
  EXPECT_NE(shown[0].alert.informativeText.indexOf(QStringLiteral("http://127.0.0.1/remote")), -1)
      << shown[0].alert.informativeText.toStdString();
}

// Exit and the annotator.

class ExitTest : public ControlPanelTest {
 protected:
  void SetUp() override {
    ControlPanelTest::SetUp();
    const std::filesystem::path folder = std::filesystem::path(root_) / "bin";
    std::filesystem::create_directories(folder);
    program_ = (folder / qvui::ControlPanelCore::kAnnotatorName).string();
    std::ofstream(program_) << "#!/bin/sh\nexec sleep 600\n";
    ASSERT_EQ(::chmod(program_.c_str(), 0755), 0);
  }
  void TearDown() override {
    if (other_.state() != QProcess::NotRunning) {
      other_.kill();
      other_.waitForFinished(qvtest::kLongWaitMs);
    }
    ControlPanelTest::TearDown();
  }
  static bool Alive(int64_t pid) { return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0; }

  std::string program_;
  QProcess other_;
};

TEST_F(ExitTest, NoChangesNothing) {
  Login(FakeControllerScript(), 0x10000);
  qvui::BasicPanelController& panel = Basic();
  alerts().ScriptSheet(ShellAlerts::kAlternateReturn);
  panel.imClose_Click();
  const auto shown = alerts().Alerts();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].kind, FakeShellAlerts::Shown::kSheet);
  EXPECT_EQ(shown[0].owner, panel.window());
  EXPECT_EQ(shown[0].alert.messageText.toStdString(), "Warning");
  EXPECT_EQ(shown[0].alert.informativeText.toStdString(), "Do you really want to exit?");
  EXPECT_EQ(shown[0].alert.buttons, (QStringList{QStringLiteral("Yes"), QStringLiteral("No")}));
  EXPECT_EQ(server_->ConnectStatus(), 0);
  EXPECT_EQ(shell_.exitsBegun, 0);
  EXPECT_TRUE(alerts().Quits().empty());
}

TEST_F(ExitTest, YesLogsOutSavesEndsOurAnnotatorOnlyAndQuitsWithZero) {
  Login(FakeControllerScript(), 0x10000);
  mode_ = QStringLiteral("brisola");
  qvui::BasicPanelController& panel = Basic();
  other_.start(QString::fromStdString(program_), {});
  ASSERT_TRUE(other_.waitForStarted(qvtest::kLongWaitMs));
  panel.imAnnotator_Click();
  const int64_t ours = panel.AnnotatorPid();
  ASSERT_TRUE(Alive(ours));
  EXPECT_TRUE(panel.m_bAnnotatorIsRunning());
  panel.imAnnotator_Click();  // running: nothing more
  EXPECT_EQ(panel.AnnotatorPid(), ours);
  std::error_code ignored;
  std::filesystem::remove(UserDefaults::DefaultPath().toStdString(), ignored);
  parts_.log->Clear();
  // Exit begins before the log-out, whose end of the session must start nothing.
  int connectAtExit = -1;
  shell_.beginExit = [&] { connectAtExit = server_->ConnectStatus(); };
  alerts().ScriptSheet(ShellAlerts::kDefaultReturn);
  panel.menuExit();
  EXPECT_EQ(shell_.exitsBegun, 1);
  EXPECT_EQ(connectAtExit, 0);
  EXPECT_EQ(server_->ConnectStatus(), 1);
  EXPECT_TRUE(std::filesystem::exists(UserDefaults::DefaultPath().toStdString()));
  EXPECT_EQ(panel.AnnotatorPid(), 0);
  EXPECT_FALSE(Alive(ours));
  EXPECT_EQ(other_.state(), QProcess::Running);
  const int host = parts_.log->IndexOf("dongle.SetDongleLed:Host,5");
  ASSERT_GE(host, 0);
  const int none = parts_.log->IndexOf("dongle.SetDongleLed:None,1", host);
  ASSERT_GT(none, host);
  EXPECT_GT(parts_.log->IndexOf("shell.TerminateWifiUtility", none), none);
  EXPECT_EQ(alerts().Quits(), (std::vector<int>{0}));
}

TEST_F(ExitTest, ExitStopsTheRunningFeatureFirst) {
  Login(FakeControllerScript(), 0x10000);
  qvui::BasicPanelController& panel = Basic();
  ASSERT_EQ(panel.StartMirrorwithResult(), 0);
  Report(1002);
  ASSERT_EQ(panel.m_CurrentFeatureState(), 2);
  // The stop goes before the log-out, which lets the controller go.
  size_t stopsAtLogout = 0;
  const OVCEvent::Subscription logout = server_->ConnectStatusChanged().AddHandler(
      this, "logout", [this, &stopsAtLogout](const QVariant& argument) {
        const QVariantList raise = argument.toList();
        if (!raise.isEmpty() && raise.back().toInt() == 3) stopsAtLogout = Issued("OVC_CMD_StopFeature").size();
      });
  panel.ExitSystem();
  EXPECT_EQ(stopsAtLogout, 1u);
  // The stop the receiver accepted is not followed: the feature ends here and the
  // session logs out.
  EXPECT_EQ(server_->FeatureStatus(), 5);
  EXPECT_EQ(server_->ConnectStatus(), 1);
  EXPECT_EQ(alerts().Quits(), (std::vector<int>{0}));
}

// Without the annotator program its button is disabled, says why, and a click
// starts nothing; installed, the button stays live.
TEST_F(ExitTest, AnnotatorMissingDisablesItsButtonAndSaysWhy) {
  {
    qvui::BasicPanelController& panel = Basic();
    ASSERT_NE(panel.PanelWindow(), nullptr);
    EXPECT_TRUE(panel.Panel()->imAnnotator()->isEnabled());
  }
  std::filesystem::remove(program_);
  qvui::BasicPanelController& panel = Basic();
  ASSERT_NE(panel.PanelWindow(), nullptr);
  QAbstractButton* annotator = panel.Panel()->imAnnotator();
  EXPECT_FALSE(annotator->isEnabled());
  EXPECT_NE(annotator->toolTip().indexOf(QStringLiteral("not installed")), -1) << annotator->toolTip().toStdString();
  EXPECT_NE(annotator->toolTip().indexOf(QString::fromLatin1(qvui::ControlPanelCore::kAnnotatorName)), -1);
  annotator->click();
  EXPECT_FALSE(panel.m_bAnnotatorIsRunning());
  EXPECT_EQ(panel.AnnotatorPid(), 0);
}

// The shipped texts of a panel: the mute button says what a click does from the
// start (before any click or receiver answer), and the admin panel's attendee
// caption and joiner count show their whole text; the annotator without its
// program and a page no browser took are told in the panel's language.
struct ShippedTextsCase {
  const char* label;
  bool admin;
  const char* language;
  const char* muteTip;
  const char* annotatorMissing;  // the tool tip, before the program's path
  const char* noBrowser;         // the alert's text, before the page's address
};

class ShippedTextsTest : public ControlPanelTest, public ::testing::WithParamInterface<ShippedTextsCase> {
 protected:
  // The case's panel, basic or admin, with its window loaded; null when it has none.
  qvui::ControlPanelCore* MadePanel(bool admin) {
    if (admin) {
      qvui::AdminControlPanelController& panel = Admin();
      return panel.PanelWindow() != nullptr ? &panel : nullptr;
    }
    qvui::BasicPanelController& panel = Basic();
    return panel.PanelWindow() != nullptr ? &panel : nullptr;
  }
};

TEST_P(ShippedTextsTest, MuteTipFromTheStartAndWholeLabels) {
  const ShippedTextsCase& c = GetParam();
  SetResourceFolder(QV_TEST_BUILD_RESOURCE_DIR);
  SetLanguageDefault(QString::fromLatin1(c.language));
  qvui::ControlPanelCore* made = MadePanel(c.admin);
  ASSERT_NE(made, nullptr);
  qvui::ControlPanelCore& panel = *made;
  ControlPanelWindow* window = panel.Window();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->imMute()->toolTip(), QString::fromUtf8(c.muteTip));
  if (!c.admin) return;
  auto* admin = static_cast<AdminControlPanel*>(window);
  auto fits = [](const QLabel* label, const QString& text) {
    return label->fontMetrics().horizontalAdvance(text) <= label->contentsRect().width();
  };
  EXPECT_TRUE(fits(admin->lbUserList(), admin->lbUserList()->text())) << admin->lbUserList()->text().toStdString();
  for (const QString& count : {QStringLiteral("%1 %2").arg(99).arg(panel.Texts().JoinerCounts),
                               QStringLiteral("%1 %2").arg(1).arg(panel.Texts().JoinerCount)}) {
    EXPECT_TRUE(fits(admin->lbJoinerCount(), count)) << count.toStdString();
  }
  EXPECT_FALSE(admin->lbUserList()->geometry().intersects(admin->lbJoinerCount()->geometry()));
}

TEST_P(ShippedTextsTest, MissingAnnotatorAndMissingBrowserInThePanelsLanguage) {
  const ShippedTextsCase& c = GetParam();
  SetResourceFolder(QV_TEST_BUILD_RESOURCE_DIR);
  SetLanguageDefault(QString::fromLatin1(c.language));
  Login(FakeControllerScript(), 0x10000);
  qvui::ControlPanelCore* made = MadePanel(c.admin);
  ASSERT_NE(made, nullptr);
  qvui::ControlPanelCore& panel = *made;
  ControlPanelWindow* window = panel.Window();
  ASSERT_NE(window, nullptr);
  // No annotator program lies in the panel's folder.
  QAbstractButton* annotator = window->imAnnotator();
  ASSERT_FALSE(annotator->isEnabled());
  const QString path = QDir::toNativeSeparators(QString::fromStdString(root_ + "/bin/") +
                                                QLatin1String(qvui::ControlPanelCore::kAnnotatorName));
  EXPECT_EQ(annotator->toolTip(), QString::fromUtf8(c.annotatorMissing) + QLatin1Char(' ') + path);

  browser_ = false;
  panel.webRemote();
  const auto shown = alerts().Alerts();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].alert.informativeText,
            QString::fromUtf8(c.noBrowser) + QStringLiteral("\nhttp://127.0.0.1/remote"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ShippedTextsTest,
    ::testing::Values(
        ShippedTextsCase{"basic_en", false, "en", "Mute", "Annotator not installed: no program at",
                         "No web browser could be opened. Open this address in a browser by hand:"},
        ShippedTextsCase{"basic_de", false, "de", "Ton aus", "Zeichenprogramm nicht installiert: kein Programm unter",
                         "Es konnte kein Webbrowser geöffnet werden. Öffnen Sie diese Adresse von Hand in einem "
                         "Browser:"},
        ShippedTextsCase{"admin_en", true, "en", "Mute", "Annotator not installed: no program at",
                         "No web browser could be opened. Open this address in a browser by hand:"},
        ShippedTextsCase{"admin_de", true, "de", "Ton aus", "Zeichenprogramm nicht installiert: kein Programm unter",
                         "Es konnte kein Webbrowser geöffnet werden. Öffnen Sie diese Adresse von Hand in einem "
                         "Browser:"}),
    [](const auto& info) { return std::string(info.param.label); });

// Handlers go with the panel.

TEST_F(ControlPanelTest, HandlersAreRemovedWhenThePanelGoes) {
  const size_t status = server_->FeatureStatusChanged().HandlerCount();
  const size_t connect = server_->ConnectStatusChanged().HandlerCount();
  const size_t resolution = setting_->ResolutionTypeChanged().HandlerCount();
  Basic();
  Admin();
  EXPECT_EQ(server_->FeatureStatusChanged().HandlerCount(), status + 2);
  EXPECT_EQ(server_->StartFeatureRequestEvent().HandlerCount(), 1u);
  basic_.reset();
  admin_.reset();
  EXPECT_EQ(server_->FeatureStatusChanged().HandlerCount(), status);
  EXPECT_EQ(server_->ConnectStatusChanged().HandlerCount(), connect);
  EXPECT_EQ(server_->StartFeatureRequestEvent().HandlerCount(), 0u);
  EXPECT_EQ(setting_->ResolutionTypeChanged().HandlerCount(), resolution);
  EXPECT_EQ(mirror_->ScreenChanged().HandlerCount(), 0u);
}

// The admin panel's close on a paused feature: its resume left unanswered, and
// inside that wait the session ends and a reconnect logs in again and presents
// (as the Wi-Fi pairing reconnect does). The close stops nothing of the new
// session and does not leave its conference control.
TEST_F(ControlPanelTest, TheAdminCloseStopsNothingOfASessionBegunInsideItsResume) {
  Login(FakeControllerScript(), 0x10003);
  qvui::AdminControlPanelController& admin = Admin();
  ASSERT_EQ(server_->StartFeature(mirror_), 0);
  Report(1002);
  Report(1005);
  ASSERT_EQ(server_->FeatureStatus(), 3);
  FakeControllerScript silent;
  silent.reportEndToDelegate = true;
  silent.answerDelayMs = -2;  // never answers
  controller_->SetScript(silent);

  FakePlaybackController* const first = controller_;
  // Told from the next session's by its serial: the allocator may reuse its address.
  const uint64_t firstSerial = first->Serial();
  bool reconnected = false;
  OVCEvent::Subscription reconnect = ReconnectWhenTheSessionEnds(&reconnected, [&] {
    ASSERT_EQ(server_->StartFeature(mirror_), 0);
    Report(1002);
  });
  GuiThread::Post([first] { first->Stop(); });

  admin.imClose_Click();
  reconnect.Reset();
  ASSERT_TRUE(reconnected);
  ASSERT_NE(controller_, nullptr);
  ASSERT_NE(controller_->Serial(), firstSerial);
  QCoreApplication::processEvents();
  EXPECT_EQ(server_->ConnectStatus(), 0);
  EXPECT_EQ(server_->FeatureStatus(), 2);
  EXPECT_EQ(server_->CurrentFeature(), mirror_);
  EXPECT_TRUE(Issued("OVC_CMD_StopFeature").empty());
  EXPECT_TRUE(Issued("QV_PBC_CMD_StopFeature").empty());
  EXPECT_TRUE(Issued("QV_PBC_CMD_Set_Attributes").empty());
}

// The About window's loop: inside it the session ends and a reconnect logs in
// again; the user then closes the window. The statistics toggle that its close
// sends belongs to the session it was opened in: the new one hears nothing.
TEST_F(ControlPanelTest, TheAboutSendsNoStatisticsToASessionBegunInsideItsLoop) {
  WritePacked("UI/Default/FeatureSet.dat", "<Functions DisplayFPS=\"1\"/>");
  Login(FakeControllerScript(), 0x10003);
  qvui::BasicPanelController& panel = Basic();
  panel.showWindow();
  // The user closes the About at once.
  const auto closeAbout = [&panel] {
    PeerPropertyEditController* about = panel.myEditController();
    ASSERT_NE(about, nullptr);
    QPointer<QDialog> sheet = about->Sheet();
    ASSERT_NE(sheet, nullptr);
    QTimer::singleShot(0, sheet, [about] { about->done(); });
  };
  // Within one session the close toggles the statistics.
  QTimer::singleShot(0, panel.Window(), [&] { closeAbout(); });
  panel.imAbout_Click();
  ASSERT_EQ(Issued("QVS_Command_Cal_Statistics").size(), 1u);
  ASSERT_TRUE(panel.m_bCalStat());

  FakePlaybackController* const first = controller_;
  // Told from the next session's by its serial: the allocator may reuse its address.
  const uint64_t firstSerial = first->Serial();
  bool reconnected = false;
  OVCEvent::Subscription reconnect = ReconnectWhenTheSessionEnds(&reconnected, [&] { closeAbout(); });
  // Inside the window's loop the receiver ends the session.
  QTimer::singleShot(0, panel.Window(), [first] { first->Stop(); });

  panel.imAbout_Click();
  reconnect.Reset();
  ASSERT_TRUE(reconnected) << "the session did not end inside the About's loop";
  ASSERT_NE(controller_, nullptr);
  ASSERT_NE(controller_->Serial(), firstSerial);
  QCoreApplication::processEvents();
  EXPECT_EQ(server_->ConnectStatus(), 0);
  EXPECT_TRUE(Issued("QVS_Command_Cal_Statistics").empty()) << "the new session heard the old one's toggle";
  EXPECT_TRUE(panel.m_bCalStat()) << "the toggle changed for a session that ended";
}

// A virtual display driver whose monitor plugs and unplugs.
class PluggingDisplay : public VirtualDisplay {
 public:
  bool HasService() override { return true; }
  bool Open() override { return true; }
  bool Close() override { return true; }
  uint32_t Call(uint32_t method, const std::vector<uint64_t>&) override {
    if (method == kQueryMethod) return plugged_ ? 0 : kOffline;
    if (method == kPlugMethod) plugged_ = true;
    if (method == kUnplugMethod) plugged_ = false;
    return 0;
  }

 private:
  bool plugged_ = false;
};

// Extend mode is for the screen mirror the user was warned about: one the panel
// is handed while the warning is up keeps its mode.
TEST_F(ControlPanelTest, ExtendModeIsForTheMirrorItsWarningNamed) {
  PluggingDisplay drivers[2];
  std::shared_ptr<OVCScreenMirror> mirrors[2];
  for (int i = 0; i < 2; ++i) {
    OVCScreenMirror::Seams seams;
    seams.virtualDisplay = &drivers[i];
    seams.postKey = [](const QString&, const QVariant&) {};
    seams.restartPending = [] { return false; };
    mirrors[i] = std::make_shared<OVCScreenMirror>(seams);
    ASSERT_TRUE(mirrors[i]->hasVirtualDisplay());
  }
  qvui::BasicPanelController& panel = Basic();
  panel.ControlFeature(mirrors[0]);
  alerts().SetListener([&](const FakeShellAlerts::Shown& shown) {
    if (shown.kind == FakeShellAlerts::Shown::kModal) panel.ControlFeature(mirrors[1]);
  });
  panel.setExtendMode();
  alerts().SetListener(nullptr);
  ASSERT_EQ(alerts().Count(FakeShellAlerts::Shown::kModal), 1u);
  EXPECT_EQ(setting_->MirrorMode(), 1);
  EXPECT_EQ(mirrors[0]->CurrentMode(), 1);
  EXPECT_EQ(mirrors[1]->CurrentMode(), 0);
  // The panel holds a mirror, which uses its driver as it goes.
  basic_.reset();
}

}  // namespace
