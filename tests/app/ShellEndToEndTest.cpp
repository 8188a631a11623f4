// The shell end to end: the system object on the LAN test domain with the receivers'
// login port pointed at the receiver stand-in, run as a child program on 127.0.0.1,
// and a server object logging in to it with the conference playback controller.
// What the windows see: the connect statuses of a login and a logout, the control
// mode each receiver version's road to "is there an administrator" gives, a
// receiver killed mid-session, a receiver that never answers "CheckAdminExist", a
// server that goes while the receiver holds its login, and the desktop of the
// test's Xvfb played to the receiver and stopped by it.
#include <gtest/gtest.h>

#include <QString>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/BelongingsRecordApple.h"
#include "app/OVCFeature.h"
#include "app/OVCServer.h"
#include "app/QVSystem.h"
#include "base/Logging.h"
#include "core/Map.h"
#include "lan/QVLanChannelCreator.h"
#include "services/CommandManagerApple.h"
#include "services/QVBroker.h"
#include "services/QVCommandManager.h"
#include "support/app/AppTestRig.h"
#include "support/app/TestGuiThread.h"
#include "support/kit/KitTime.h"
#include "support/kit/LogCapture.h"
#include "support/lan/LanTestEnvironment.h"
#include "support/platform/ServerProcess.h"
#include "support/platform/XvfbFixture.h"
#include "support/platform/XvfbServer.h"
#include "support/receiver/StandInProgram.h"
#include "OVCServerRig.h"

namespace shell_end_to_end_test {

using qvtest::kLongWaitMs;
using server_test::EventRecorder;

constexpr char kCode[] = "5813";
constexpr char kOwnId[] = "shell-end-to-end";
// A controller ends once its transport gives up on a receiver that went away.
constexpr int kSessionEndMs = 60000;

// The system object over the stand-in program and a server; Begin and End are the
// fixtures' set-up and tear-down.
class ShellRig {
 public:
  void Begin() {
    QVLanChannelCreator::ResetForTesting();
    ASSERT_TRUE(standIn_.Start()) << standIn_.StartFailure();
    QVSystemOptions options;
    options.lanDomainName = lantest::kLanTestDomainName;
    options.lanUserName = QStringLiteral("lan@qvpresenter.invalid");
    options.lanPassword = QStringLiteral("lan-secret-4711");
    options.player = apptest::TestPlayerOptions();
    options.receiverLoginPort = standIn_.ReceptionPort();
    new QVSystem(options);  // becomes the default one
    system_ = QVSystem::defaultQVSystem();
    ASSERT_NE(system_, nullptr);
    ASSERT_TRUE(qvtest::WaitUntil([&] { return system_->DomainHandle() != nullptr; }));
  }

  void End() {
    if (server_ != nullptr && server_->ConnectStatus() == 0 && server_->FeatureStatus() == 5) {
      server_->Logout();
    }
    server_.reset();
    OVCServer::releaseDefaultOVCServer();
    QVSystem::releaseDefaultQVSystem();
    QVLanChannelCreator::ResetForTesting();
    if (::testing::Test::HasFailure()) std::fprintf(stderr, "stand-in log:\n%s\n", standIn_.Log().c_str());
  }

  // A server over the system's player with the system's login port and a short
  // bound on the commands it waits for (and, when given, on a start to run).
  void MakeServer(double commandWaitSeconds,
                  double startRunWaitSeconds = OVCServerOptions().startRunWaitSeconds) {
    OVCServerOptions options;
    options.loginPort = system_->Options().receiverLoginPort;
    options.assistant.noLimitWaitSeconds = commandWaitSeconds;
    options.startRunWaitSeconds = startRunWaitSeconds;
    server_ = OVCServer::Create(system_->QVPlayer(), options);
  }

  // The record a scan of the stand-in would give, for a receiver of |version|.
  std::unique_ptr<BelongingsRecordApple> Record(uint32_t version) {
    auto record = std::make_unique<BelongingsRecordApple>();
    record->setM_Name(QStringLiteral("StandIn"));
    record->setM_Address(QStringLiteral("127.0.0.1"));
    record->setM_Password(QLatin1String(kCode));
    record->setM_OwnerID(QLatin1String(kOwnId));
    record->setM_DiscoveringState(1);
    record->setDomainHandle(system_->DomainHandle());
    record->setM_Version(version);
    return record;
  }

  int32_t Login(uint32_t version) { return server_->Login(Record(version).get()); }

  // Delivers a receiver command as the player would, from a thread of its own;
  // whether a handler took it.
  bool Deliver(const std::string& name) {
    QVCommandManager* manager = system_->QVPlayer()->GetCommandManager()->m_pManager();
    std::atomic<bool> done{false};
    bool handled = false;
    std::thread delivering([&] {
      Map args;
      Map returns;
      handled = manager->HandleCommand(name, &args, &returns);
      done = true;
    });
    EXPECT_TRUE(gui_.gui().PumpUntil([&] { return done.load(); }, kLongWaitMs));
    delivering.join();
    gui_.gui().Pump(0);
    return handled;
  }

  // One request to the stand-in from a worker thread while this thread, the GUI
  // thread, runs its tasks: a request the stand-in answers only once the program
  // did something ("host-start": the receiver's start of the desktop, which the
  // product brings to the GUI thread and waits for) must not block that thread.
  std::string AskPumping(const std::string& request, int ms) {
    std::string answer;
    std::atomic<bool> done{false};
    std::thread asking([&] {
      answer = standIn_.Ask(request, ms);
      done = true;
    });
    // Ask ends by itself within its own bound (ms and a margin); the pump only
    // catches a hang beyond it.
    gui_.gui().PumpUntil([&] { return done.load(); }, ms + 3 * kLongWaitMs);
    asking.join();
    return answer;
  }

  apptest::ScopedTestGuiThread gui_;
  qvtest::StandInProgram standIn_{QV_TEST_PROGRAM_RECEIVER_STANDIN, kCode};
  QVSystem* system_ = nullptr;
  std::shared_ptr<OVCServer> server_;
};

class ShellEndToEndTest : public ::testing::Test, public ShellRig {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(Begin()); }
  void TearDown() override { End(); }
};

TEST_F(ShellEndToEndTest, LoginAndLogoutGoThroughTheirStatusesOnTheMainThread) {
  // The process-wide server takes the login port from the system object.
  server_ = OVCServer::defaultOVCServer();
  ASSERT_NE(server_, nullptr);
  EventRecorder connect;
  connect.Attach(server_->ConnectStatusChanged());
  ASSERT_EQ(Login(0x10002), 0);
  EXPECT_EQ(connect.Raises(), (std::vector<std::vector<int>>{{1, 2}, {2, 0}}));
  EXPECT_EQ(server_->FeatureStatus(), 5);
  EXPECT_EQ(server_->GetCurrentLoginRecord()->m_Port(), standIn_.ReceptionPort());
  EXPECT_EQ(standIn_.Ask("state").rfind("state 1 0 ", 0), 0u);

  server_->Logout();
  EXPECT_EQ(connect.Raises(),
            (std::vector<std::vector<int>>{{1, 2}, {2, 0}, {0, 3}, {3, 1}}));
  EXPECT_EQ(connect.OffMain(), 0);
  EXPECT_EQ(server_->PlaybackController(), nullptr);
}

TEST_F(ShellEndToEndTest, EachReceiverVersionTakesItsRoadToTheAdministrator) {
  // "CheckAdminExist" says the opposite of the log-in answer: the mode tells
  // which one was asked.
  struct Case {
    uint32_t version;
    int adminExist;       // in the log-in answer
    bool commandSaysYes;  // "CheckAdminExist" answers AdminExist
    int mode;
    bool disabled;
    bool asked;  // "CheckAdminExist" was sent
  } cases[] = {
      {0x0FFFF, 0, true, 1, false, true},     {0x0FFFF, 1, false, 0, false, true},
      {0x10001, 1, false, 1, false, false},   {0x10001, 0, true, 0, false, false},
      {0x10001, 255, true, 0, false, false},  {0x10002, 1, false, 1, false, false},
      {0x10002, 255, true, 0, true, false},
  };
  MakeServer(qvtest::kLongWaitSeconds);
  int askedSoFar = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.version << std::dec << " admin "
                                      << c.adminExist);
    ASSERT_EQ(standIn_.Ask("admin-exist " + std::to_string(c.adminExist)), "ok");
    ASSERT_EQ(standIn_.Ask(std::string("return CheckAdminExist AdminExist OT_BLN ") +
                           (c.commandSaysYes ? "true" : "false")),
              "ok");
    ASSERT_EQ(Login(c.version), 0);
    EXPECT_EQ(server_->CurrentControlMode(), c.mode);
    EXPECT_EQ(server_->isConferenceControlDisable(), c.disabled);
    askedSoFar += c.asked ? 1 : 0;
    // A command sent was heard before its return came back, so before Login ended.
    EXPECT_EQ(standIn_.Ask("wait-command CheckAdminExist " + std::to_string(askedSoFar) + " 0"),
              "command yes");
    EXPECT_EQ(standIn_.Ask("wait-command CheckAdminExist " + std::to_string(askedSoFar + 1) +
                           " 0"),
              "command no");
    server_->Logout();
    ASSERT_EQ(server_->ConnectStatus(), 1);
  }
}

TEST_F(ShellEndToEndTest, AKilledReceiverLeavesTheServerLoggedOutWithNoHandlers) {
  MakeServer(qvtest::kLongWaitSeconds);
  ASSERT_EQ(Login(0x10002), 0);
  // The receiver's commands reach the server while it is logged in.
  ASSERT_EQ(standIn_.Ask("push ChangeToConfCtrl"), "ok");
  ASSERT_TRUE(gui_.gui().PumpUntil([&] { return server_->CurrentControlMode() == 1; },
                                   kLongWaitMs));
  EventRecorder connect;
  connect.Attach(server_->ConnectStatusChanged());
  standIn_.Kill();
  ASSERT_TRUE(gui_.gui().PumpUntil([&] { return server_->ConnectStatus() == 1; }, kSessionEndMs));
  EXPECT_EQ(connect.Raises(), (std::vector<std::vector<int>>{{0, 1}}));
  EXPECT_EQ(connect.OffMain(), 0);
  EXPECT_EQ(server_->PlaybackController(), nullptr);
  // Nobody is left to take a receiver command.
  for (const char* name : {"ChangeToConfCtrl", "ChangeToNormal", "KZ_CMD_Replay"}) {
    EXPECT_FALSE(Deliver(name)) << name;
  }
}

TEST_F(ShellEndToEndTest, ASilentCheckAdminExistEndsAtItsBoundInNormalMode) {
  qvtest::LogCapture log(talk_base::LS_INFO, /*quiet=*/true);
  // The player's start set its own threshold.
  talk_base::LogMessage::SetLogToStderr(false);
  talk_base::LogMessage::SetMinSeverity(talk_base::LS_INFO);
  ASSERT_EQ(standIn_.Ask("admin-exist 1"), "ok");
  ASSERT_EQ(standIn_.Ask("mute CheckAdminExist"), "ok");
  MakeServer(2.0);
  EventRecorder mode;
  mode.Attach(server_->CurrentControlModeChanged());
  ASSERT_EQ(Login(0x0FFFF), 0);
  EXPECT_EQ(standIn_.Ask("wait-command CheckAdminExist 1 0"), "command yes");
  EXPECT_TRUE(log.Contains("answered -10")) << "the wait did not end at its bound";
  EXPECT_TRUE(log.Contains("Issue command faile!!!"));
  EXPECT_EQ(server_->CurrentControlMode(), 0);
  EXPECT_TRUE(mode.Raises().empty());
  EXPECT_EQ(server_->ConnectStatus(), 0);
}

// A receiver that takes the login and never answers it: the server that goes
// meanwhile (as at the program's end) cuts the connect short instead of waiting
// out the login's read bound, and the login's answer reaches nothing.
TEST_F(ShellEndToEndTest, AServerGoingWhileTheReceiverHoldsItsLoginEndsTheConnectAtOnce) {
  ASSERT_EQ(standIn_.Ask("hold-logins 1"), "ok");
  MakeServer(qvtest::kLongWaitSeconds);
  bool answered = false;
  server_->StartLogin(Record(0x10002), [&answered](int32_t) { answered = true; });
  ASSERT_EQ(standIn_.Ask("wait-held 1 " + std::to_string(kLongWaitMs)), "held yes");
  EXPECT_EQ(server_->ConnectStatus(), 2);

  qvtest::Stopwatch going;
  server_.reset();
  // Far below the read bound the connect waits for the receiver's answer; an upper
  // bound for a slow machine, the abort itself takes moments.
  EXPECT_LT(going.ElapsedMs(), QVBroker::kDefaultReadTimeoutMs / 3);
  gui_.gui().Pump(0);
  EXPECT_FALSE(answered);
  // The player takes the next login at once: the cut-short one left nothing held.
  ASSERT_EQ(standIn_.Ask("hold-logins 0"), "ok");
  MakeServer(qvtest::kLongWaitSeconds);
  EXPECT_EQ(Login(0x10002), 0);
}

}  // namespace shell_end_to_end_test

namespace shell_play_test {

using qvtest::kLongWaitMs;
// A start sets up channels and rebuilds the pipeline: bounds for a slow, sanitized
// machine.
constexpr int kStartMs = 30000;

// Set by the play test's own ctest entry (tests/app/CMakeLists.txt): the desktop is
// captured through the process-wide display platform, which opens once per process
// on the $DISPLAY of its first use; in the shards an earlier test may have opened it
// without one.
constexpr char kOwnProcess[] = "QV_APP_SHELL_PLAY_ROAD";

// The desktop of the test's Xvfb played to the stand-in and stopped by it.
class ShellPlayTest : public qvtest::XvfbFixture {
 protected:
  void SetUp() override {
    if (std::getenv(kOwnProcess) == nullptr) {
      GTEST_SKIP() << "runs in a process of its own: ctest -R app.shell_play_road, or set " << kOwnProcess;
    }
    if (qvtest::FindServerProgram("Xvfb").empty()) GTEST_SKIP() << "Xvfb is not installed";
    qvtest::XvfbFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    setenv("DISPLAY", name().c_str(), 1);
    client().AddModes();
    ASSERT_TRUE(client().SetOutputSize(800, 600));
    client().Fill({0, 0, 800, 600}, 0xFFFFFF);
    client().Sync();
    ASSERT_NO_FATAL_FAILURE(shell_.Begin());
  }
  void TearDown() override {
    shell_.End();
    qvtest::XvfbFixture::TearDown();
  }

  shell_end_to_end_test::ShellRig shell_;
};

TEST_F(ShellPlayTest, TheDesktopPlaysToRunningAndTheReceiversStopMakesItIdle) {
  shell_.MakeServer(qvtest::kLongWaitSeconds);
  OVCServer* server = shell_.server_.get();
  ASSERT_EQ(shell_.Login(0x10002), 0);
  server_test::EventRecorder feature;
  feature.Attach(server->FeatureStatusChanged());
  auto desktop = std::make_shared<OVCFeature>(OVCFeature::kDesktop);
  ASSERT_EQ(server->StartFeature(desktop), 0);
  ASSERT_EQ(shell_.standIn_.Ask("wait-job KZ_CMD_Transfer 1 0"), "job yes");
  // The receiver answers the play by starting the desktop.
  // The program's own bound on the start is 20 s.
  ASSERT_EQ(shell_.AskPumping("host-start", 20000), "code 0");
  ASSERT_TRUE(shell_.gui_.gui().PumpUntil([&] { return server->FeatureStatus() == 2; }, kStartMs));
  const std::string bound = " " + std::to_string(kStartMs);
  EXPECT_EQ(shell_.AskPumping("media 1" + bound, kStartMs), "media yes");
  EXPECT_EQ(shell_.AskPumping("packets 3" + bound, kStartMs), "packets yes");
  EXPECT_EQ(server->CurrentFeature(), desktop);

  ASSERT_EQ(shell_.standIn_.Ask("stop-media"), "ok");
  ASSERT_TRUE(shell_.gui_.gui().PumpUntil([&] { return server->FeatureStatus() == 5; }, kStartMs));
  EXPECT_EQ(feature.NewValues(), (std::vector<int>{1, 2, 5}));
  EXPECT_EQ(feature.OffMain(), 0);
  EXPECT_EQ(server->CurrentFeature(), nullptr);
}

// A start the receiver accepted and never ran is given up, and a start it reports
// later in that session is refused; the next session owes that nothing. After a
// log-out and a new log-in, a presentation the receiver starts runs.
TEST_F(ShellPlayTest, AStartGivenUpBeforeALogoutLeavesTheNextSessionsStartRunning) {
  constexpr char kRefused[] = "started after its start was given up";
  qvtest::LogCapture log(talk_base::LS_INFO, /*quiet=*/true);
  shell_.MakeServer(qvtest::kLongWaitSeconds, 1.0);
  OVCServer* server = shell_.server_.get();
  ASSERT_EQ(shell_.Login(0x10002), 0);
  // The player's start set its own threshold.
  talk_base::LogMessage::SetMinSeverity(talk_base::LS_INFO);
  server_test::EventRecorder notStarted;
  notStarted.Attach(server->FeatureNotStartedEvent());
  ASSERT_EQ(server->StartFeature(std::make_shared<OVCFeature>(OVCFeature::kDesktop)), 0);
  ASSERT_EQ(shell_.standIn_.Ask("wait-job KZ_CMD_Transfer 1 0"), "job yes");
  ASSERT_TRUE(shell_.gui_.gui().PumpUntil([&] { return !notStarted.Raises().empty(); }, kStartMs))
      << "the start was not given up";
  ASSERT_EQ(server->FeatureStatus(), 5);
  server->Logout();
  ASSERT_EQ(server->ConnectStatus(), 1);

  ASSERT_EQ(shell_.Login(0x10002), 0);
  server_test::EventRecorder incoming;
  incoming.Attach(server->FeatureIncomingEvent());
  // The program's own bound on the start is 20 s.
  ASSERT_EQ(shell_.AskPumping("host-start", 20000), "code 0");
  ASSERT_TRUE(shell_.gui_.gui().PumpUntil(
      [&] { return server->FeatureStatus() == 2 || log.Contains(kRefused); }, kStartMs))
      << "neither running nor refused";
  EXPECT_FALSE(log.Contains(kRefused));
  EXPECT_EQ(server->FeatureStatus(), 2);
  EXPECT_EQ(incoming.Raises().size(), 1u);
  ASSERT_NE(server->CurrentFeature(), nullptr);
  EXPECT_EQ(server->CurrentFeature()->FeatureID(), OVCFeature::kDesktop);
  const std::string bound = " " + std::to_string(kStartMs);
  EXPECT_EQ(shell_.AskPumping("media 1" + bound, kStartMs), "media yes");

  ASSERT_EQ(shell_.standIn_.Ask("stop-media"), "ok");
  EXPECT_TRUE(shell_.gui_.gui().PumpUntil([&] { return server->FeatureStatus() == 5; }, kStartMs));
}

}  // namespace shell_play_test
