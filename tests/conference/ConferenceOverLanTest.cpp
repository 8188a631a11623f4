// Conference joiners in processes of their own over the real LAN domain on
// 127.0.0.1: this binary hosts (a player with StartService on the LAN domain), each
// joiner is a conference_joiner child that logs in with QVPlayer::Connect as
// "PBC_ConferenceService" under an id of its own and sends
// "QV_PBC_CMD_Set_Attributes". Covered: the administrator role taken by one joiner
// and refused to the next, a joiner replaced by a second process of its id from the
// same address, a joiner killed with SIGKILL leaving the registry (and the role).
// No password reaches the host's log or a joiner's.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/Logging.h"
#include "base/Thread.h"
#include "conference/PBCConferenceServiceConfiguration.h"
#include "conference/QVConferenceHost.h"
#include "conference/QVConferenceObserver.h"
#include "conference/programs/ConferenceLanJoiner.h"
#include "core/QVObj.h"
#include "domain/QVLiveDomain.h"
#include "lan/QVLanChannelCreator.h"
#include "lan/QVLanPeerReception.h"
#include "player/QVPlayer.h"
#include "player/QVPlayerConfiguration.h"
#include "services/QVBroker.h"
#include "services/QVSError.h"
#include "support/conference/ConferenceObserverRecorder.h"
#include "support/conference/ScopedSetting.h"
#include "support/kit/ChildProcess.h"
#include "support/kit/KitTime.h"
#include "support/kit/LogCapture.h"
#include "support/lan/LanOptionsDomainFactory.h"

namespace conference_over_lan_test {

namespace joiner = conference_lan_joiner;
using qvtest::ChildProcess;
using qvtest::ConferenceObserverRecorder;
using qvtest::kLongWaitMs;

constexpr char kUser[] = "alice";
constexpr char kCode[] = "lan-code-3141";
constexpr char kSecondPassword[] = "second-pw-2718";
constexpr char kWrongPassword[] = "wrong-pw-1618";
// A joiner gives up by itself this long after its start.
constexpr int kJoinerDeadlineMs = 6 * kLongWaitMs;
// Connect authenticates and sets up the channels; the joiner may start slowly.
constexpr int kLoginWaitMs = 3 * kLongWaitMs;
constexpr int kNoAnswer = -1000;

lantest::LanOptionsDomainFactory g_DomainFactory(joiner::kDomainName, joiner::DomainOptions);

// A conference_joiner child and its line protocol.
class JoinerProcess {
 public:
  JoinerProcess(int port, const std::string& id, int deadlineMs = kJoinerDeadlineMs)
      : id_(id),
        child_(QV_TEST_PROGRAM_CONFERENCE_JOINER,
               {"--port=" + std::to_string(port), "--id=" + id,
                "--deadline-ms=" + std::to_string(deadlineMs)}) {}

  const std::string& id() const { return id_; }
  ChildProcess& child() { return child_; }

  // Connect's result in the child; kNoAnswer when it did not say.
  int Login() {
    if (!child_.Send(std::string(joiner::kLogin) + " " + kUser + " " + kCode)) return kNoAnswer;
    std::string rest;
    return Next(joiner::kConnected, kLoginWaitMs, &rest) ? std::stoi(rest) : kNoAnswer;
  }
  // The "ErrorCode" of its "QV_PBC_CMD_Set_AttributesReturn"; kNoAnswer when the
  // command was refused or nothing came. While the joiner's transport brings up a
  // new channel (after either process stalled) it answers the command itself with
  // kQVSError_ChannelRecovering, having sent nothing: asked again then, within
  // the bound.
  int SetAttributes(int role, const std::string& name, const std::string& password) {
    int code = kNoAnswer;
    qvtest::WaitUntil(
        [&] {
          code = SetAttributesOnce(role, name, password);
          return code != kQVSError_ChannelRecovering;
        },
        2 * kLongWaitMs);
    return code;
  }
  int SetAttributesOnce(int role, const std::string& name, const std::string& password) {
    const std::string line = std::string(joiner::kAttributes) + " " + std::to_string(role) + " " +
                             name + " " + password;
    std::string rest;
    if (!child_.Send(line) || !Next(joiner::kAttributes, 2 * kLongWaitMs, &rest) ||
        rest.rfind(joiner::kRefused, 0) == 0) {
      return kNoAnswer;
    }
    return std::stoi(rest.substr(0, rest.find(' ')));
  }
  // Whether the child said its session ended by itself.
  bool WaitEnded() { return ended_ || Next(joiner::kEnded, kLongWaitMs, nullptr); }

 private:
  // Reads lines until one starts with |word| (the rest after the space goes to
  // |rest|); notes an "ended" on the way.
  bool Next(const std::string& word, int ms, std::string* rest) {
    qvtest::Stopwatch watch;
    std::string line;
    while (child_.ReadLine(&line, static_cast<int>(std::max<int64_t>(1, ms - watch.ElapsedMs())))) {
      if (line == joiner::kEnded) ended_ = true;
      if (line.rfind(word, 0) == 0) {
        if (rest != nullptr) *rest = line.size() > word.size() ? line.substr(word.size() + 1) : "";
        return true;
      }
    }
    return false;
  }

  const std::string id_;
  ChildProcess child_;
  bool ended_ = false;
};

class ConferenceOverLanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QVLanChannelCreator::ResetForTesting();
    host_->ResetForTesting();
    observer_ = std::make_unique<ConferenceObserverRecorder>();
    qvtest::PostSetting(kQVPlayerConfigLogFile, QVObj(""));
    host_log_ = std::make_unique<qvtest::LogCapture>(talk_base::LS_SENSITIVE, /*quiet=*/true);
    player_ = std::make_unique<QVPlayer>();
    ASSERT_TRUE(player_->InitAndStart(&exec_));
    // The player's Init sends lines from LS_INFO up to standard error again: the
    // capture keeps every line, the most detailed included.
    talk_base::LogMessage::SetLogToStderr(false);
    talk_base::LogMessage::SetMinSeverity(talk_base::LS_SENSITIVE);
    player_->LoginDomain(joiner::kDomainName, "host", "", joiner::kDomainNotification);
    QVLiveDomain* domain = player_->GetDomain(joiner::kDomainName, joiner::kDomainNotification);
    ASSERT_NE(domain, nullptr);
    ASSERT_TRUE(qvtest::WaitUntil([this] { return !player_->GetBroker()->GetDomains().empty(); }));
    player_->StartService();
    auto* reception = static_cast<QVLanPeerReception*>(domain->GetPeerReception());
    ASSERT_NE(reception, nullptr);
    ASSERT_TRUE(qvtest::WaitUntil([&] { return reception->IsRunning(); }));
    port_ = reception->GetPort();
  }

  void TearDown() override {
    // A child still running ends its session and exits cleanly when told (its
    // sanitizers' verdict included); it is ended by its pid anyway, whatever
    // happened above.
    for (auto& joiner : joiners_) {
      if (joiner->child().started() && !joiner->child().reaped()) {
        int status = -1;
        EXPECT_TRUE(joiner->child().Send(joiner::kQuit));
        EXPECT_TRUE(joiner->child().WaitExit(kLongWaitMs, &status)) << joiner->id();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << joiner->id() << " ended with status " << status;
      }
      joiner->child().Kill();
      const std::string log = joiner->child().Log();
      EXPECT_FALSE(log.empty()) << joiner->id() << " logged nothing";
      for (const char* secret : {kCode, kSecondPassword, kWrongPassword}) {
        EXPECT_EQ(log.find(secret), std::string::npos)
            << "a password reached the log of joiner " << joiner->id();
      }
    }
    joiners_.clear();
    if (player_ != nullptr) {
      player_->StopService();
      EXPECT_TRUE(qvtest::WaitUntil([this] { return player_->GetPlaybackControllers().empty(); }));
      exec_.Stop();
      player_.reset();
    }
    if (host_log_ != nullptr) {
      // The controllers' lines (the intake's among them, where a password would
      // show) are among those checked.
      if (!observer_->Calls().empty()) {
        EXPECT_TRUE(host_log_->Contains("ConferenceService-register joiner:"));
      }
      for (const char* secret : {kCode, kSecondPassword, kWrongPassword}) {
        EXPECT_FALSE(host_log_->Contains(secret)) << "a password reached the host's log";
      }
    }
    host_log_.reset();
    talk_base::LogMessage::SetMinSeverity(former_severity_);
    observer_.reset();
    host_->ResetForTesting();
    QVLanChannelCreator::ResetForTesting();
  }

  // A joiner logged in under |id| and registered by the host (the |joins|-th join
  // of that id).
  JoinerProcess* LogIn(const std::string& id, int joins = 1) {
    joiners_.push_back(std::make_unique<JoinerProcess>(port_, id));
    JoinerProcess* joiner = joiners_.back().get();
    EXPECT_TRUE(joiner->child().started());
    EXPECT_EQ(joiner->Login(), 0) << id;
    EXPECT_TRUE(observer_->WaitFor(QVConferenceObserver::kJoinerJoined, id, joins)) << id;
    return joiner;
  }

  size_t HostedControllers() { return player_->GetPlaybackControllers().size(); }

  // The test binary's threshold, put back after the player's Init raised it.
  const talk_base::LoggingSeverity former_severity_ = talk_base::LogMessage::GetMinSeverity();
  // Every line of the host's log from the player's start on.
  std::unique_ptr<qvtest::LogCapture> host_log_;
  QVConferenceHost* host_ = QVConferenceHost::GetInstance();
  qvtest::ScopedSetting user_{QVPlayerConfiguration::GetInstance(), kQVDesktopUserName,
                              QVObj(kUser)};
  qvtest::ScopedSetting code_{QVPlayerConfiguration::GetInstance(), kQVDesktopPassword,
                              QVObj(kCode)};
  qvtest::ScopedSetting second_{PBCConferenceServiceConfiguration::GetInstance(),
                                kQVConferenceAdminSecondPassword, QVObj(kSecondPassword)};
  std::unique_ptr<ConferenceObserverRecorder> observer_;  // made after the host's reset
  talk_base::Thread exec_;
  std::unique_ptr<QVPlayer> player_;
  int port_ = 0;
  std::vector<std::unique_ptr<JoinerProcess>> joiners_;
};

TEST_F(ConferenceOverLanTest, OneJoinerTakesTheAdministratorRoleAndTheNextIsRefused) {
  JoinerProcess* north = LogIn("north");
  JoinerProcess* south = LogIn("south");
  EXPECT_TRUE(qvtest::WaitUntil([this] { return HostedControllers() == 2; }));

  EXPECT_EQ(north->SetAttributes(1, "Nora", "-"), 0);
  EXPECT_EQ(north->SetAttributes(2, "Nora", kWrongPassword), -1);
  EXPECT_FALSE(host_->IsAdminExist());
  EXPECT_EQ(north->SetAttributes(2, "Nora", kSecondPassword), 0);
  EXPECT_TRUE(host_->IsAdminExist());
  EXPECT_EQ(south->SetAttributes(2, "Sam", kSecondPassword), -2);

  // The host recorded the role and the name of the administrator only.
  ASSERT_TRUE(observer_->WaitFor(QVConferenceObserver::kJoinerChanged, "north"));
  int32_t northRole = 0;
  for (ConferenceObserverRecorder::Heard& heard : observer_->Calls()) {
    if (heard.status != QVConferenceObserver::kJoinerChanged) continue;
    EXPECT_EQ(std::string(heard.info["JoinerID"].ToCString()), "north");
    if (heard.info.count("RoleType") != 0) northRole = heard.info["RoleType"].ToInt32();
  }
  EXPECT_EQ(northRole, 2);
  EXPECT_TRUE(host_->IsJoinerExist("north"));
  EXPECT_TRUE(host_->IsJoinerExist("south"));
}

TEST_F(ConferenceOverLanTest, ASecondProcessOfAJoinerIdFromTheSameAddressReplacesTheFirst) {
  JoinerProcess* first = LogIn("east");
  JoinerProcess* second = LogIn("east", 2);
  EXPECT_EQ(observer_->StatusesOf("east"),
            (std::vector<int>{QVConferenceObserver::kJoinerJoined,
                              QVConferenceObserver::kJoinerLeft,
                              QVConferenceObserver::kJoinerJoined}));
  // The first session ends; its process notices and exits by itself.
  EXPECT_TRUE(first->WaitEnded());
  int status = -1;
  ASSERT_TRUE(first->child().WaitExit(kLongWaitMs, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(qvtest::WaitUntil([this] { return HostedControllers() == 1; }));

  // The newcomer's session is the one the host serves.
  EXPECT_EQ(second->SetAttributes(2, "Eve", kSecondPassword), 0);
  EXPECT_TRUE(host_->IsAdminExist());
  EXPECT_TRUE(host_->IsJoinerExist("east"));
}

TEST_F(ConferenceOverLanTest, AKilledJoinerLeavesTheRegistryAndTheRole) {
  JoinerProcess* west = LogIn("west");
  JoinerProcess* south = LogIn("south");
  ASSERT_EQ(west->SetAttributes(2, "Walt", kSecondPassword), 0);
  EXPECT_EQ(south->SetAttributes(2, "Sam", kSecondPassword), -2);

  west->child().Kill();
  ASSERT_TRUE(observer_->WaitFor(QVConferenceObserver::kJoinerLeft, "west"));
  EXPECT_FALSE(host_->IsJoinerExist("west"));
  EXPECT_FALSE(host_->IsAdminExist());
  EXPECT_TRUE(qvtest::WaitUntil([this] { return HostedControllers() == 1; }));

  // The role is free again.
  EXPECT_EQ(south->SetAttributes(2, "Sam", kSecondPassword), 0);
  EXPECT_TRUE(host_->IsAdminExist());
}

// The safety net of a test that dies: a joiner left alone ends by itself.
TEST_F(ConferenceOverLanTest, AJoinerLeftAloneExitsAtItsDeadline) {
  joiners_.push_back(std::make_unique<JoinerProcess>(port_, "alone", 200));
  ChildProcess& child = joiners_.back()->child();
  ASSERT_TRUE(child.started());
  int status = -1;
  ASSERT_TRUE(child.WaitExit(kLongWaitMs, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == joiner::kDeadlineExit) << status;
  EXPECT_TRUE(observer_->Calls().empty());
}

}  // namespace conference_over_lan_test
