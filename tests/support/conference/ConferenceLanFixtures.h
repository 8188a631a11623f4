// The fixtures of the multi-process conference tests: a conference_joiner child
// and its line protocol (JoinerProcess), a host player serving the LAN domain on
// 127.0.0.1 that joiners log in to (ConferenceOverLanTest), and the feature roads'
// host, which presents and shows the test's Xvfb through the recording consumer
// (ConferenceRoadsTest). For the conference_tests binary only: it names the joiner
// program built beside it.
#pragma once
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/Logging.h"
#include "base/Thread.h"
#include "conference/CSCommandNames.h"
#include "conference/CSFeatureStarts.h"
#include "conference/PBCConferenceService.h"
#include "conference/PBCConferenceServiceConfiguration.h"
#include "conference/QVConferenceHost.h"
#include "conference/QVConferenceObserver.h"
#include "conference/programs/ConferenceLanJoiner.h"
#include "core/QVObj.h"
#include "core/QVOperationManager.h"
#include "lan/QVLanChannelCreator.h"
#include "player/QVFeatureTypes.h"
#include "player/QVPlayer.h"
#include "player/QVPlayerConfiguration.h"
#include "platform/DisplayPlatform.h"
#include "services/QVSError.h"
#include "support/WorkerExecutor.h"
#include "support/conference/CheckpointRecorder.h"
#include "support/conference/ConferenceObserverRecorder.h"
#include "support/conference/EventJournal.h"
#include "support/conference/RecordingGUIDelegate.h"
#include "support/conference/ReturnRecorder.h"
#include "support/conference/ScopedSetting.h"
#include "support/kit/ChildProcess.h"
#include "support/kit/KitTime.h"
#include "support/kit/LogCapture.h"
#include "support/lan/LanHosting.h"
#include "support/lan/LanOptionsDomainFactory.h"
#include "support/platform/X11TestClient.h"
#include "support/platform/XvfbServer.h"
#include "support/receiver/RecordingConsumer.h"

namespace conference_lan_fixtures {

namespace joiner = conference_lan_joiner;
using qvtest::ChildProcess;
using qvtest::ConferenceObserverRecorder;
using qvtest::kLongWaitMs;

constexpr char kUser[] = "alice";
constexpr char kCode[] = "lan-code-3141";
constexpr char kSecondPassword[] = "second-pw-2718";
constexpr char kWrongPassword[] = "wrong-pw-1618";
// A joiner gives up by itself this long after its start: beyond any whole test,
// the feature roads included, on a loaded machine.
constexpr int kJoinerDeadlineMs = 12 * kLongWaitMs;
// Connect authenticates and sets up the channels; the joiner may start slowly.
constexpr int kLoginWaitMs = 3 * kLongWaitMs;
// A feature command's return may take a remote call, the channels and a restart in
// both processes.
constexpr int kCommandWaitMs = 4 * kLongWaitMs;
constexpr int kNoAnswer = -1000;
// A joiner that quits ends its session (its own wait for that is the long wait)
// and exits under its sanitizers' checks: the test's bound lies beyond both.
constexpr int kJoinerExitWaitMs = 3 * kLongWaitMs;

// One for the binary, whichever test file names it.
inline lantest::LanOptionsDomainFactory g_DomainFactory(joiner::kDomainName, joiner::DomainOptions);

// A conference_joiner child and its line protocol.
class JoinerProcess {
 public:
  JoinerProcess(int port, const std::string& id, int deadlineMs = kJoinerDeadlineMs,
                const std::vector<std::string>& extra = {})
      : id_(id), child_(QV_TEST_PROGRAM_CONFERENCE_JOINER, Arguments(port, id, deadlineMs, extra)) {}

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
  bool WaitEnded() { return Next(joiner::kEnded, kLongWaitMs, nullptr); }

  // The "ErrorCode" of the return of the GUI command of |word| ("start", "stop",
  // "suspend", "resume") for |feature| in the child; kNoAnswer when the command was
  // refused or nothing came.
  int FeatureCommand(const std::string& word, const std::string& feature) {
    std::string rest;
    if (!child_.Send(word + " " + feature) || !Next(word, kCommandWaitMs, &rest) ||
        rest == joiner::kRefused) {
      return kNoAnswer;
    }
    return std::stoi(rest);
  }
  // Sends |line|; the rest of the next reply that starts with |word| goes to
// |rest|. False when the line could not go or no reply came within |ms|.
bool Ask(const std::string& line, const std::string& word, int ms, std::string* rest) {
  return child_.Send(line) && Next(word, ms, rest);
}

// The "ErrorCode" of the return of the child's GUI command that sets its desktop
  // feature's stream mode to |mode| (with "Width" and "Height" when |width| is not
  // 0); kNoAnswer when the command was refused or nothing came.
  int StreamMode(int mode, int width = 0, int height = 0) {
    std::string line = std::string(joiner::kMode) + " " + std::to_string(mode);
    if (width != 0) line += " " + std::to_string(width) + " " + std::to_string(height);
    std::string rest;
    if (!child_.Send(line) || !Next(joiner::kMode, kCommandWaitMs, &rest) ||
        rest == joiner::kRefused) {
      return kNoAnswer;
    }
    return std::stoi(rest);
  }
  // What the child's consumer decoded once it had |count| pictures all told.
  struct Pictures {
    bool answered = false;
    int decoded = 0;
    int width = 0;
    int height = 0;
    bool quadrant = false;
  };
  Pictures WaitPictures(int count) {
    Pictures out;
    std::string rest;
    if (!child_.Send(std::string(joiner::kPictures) + " " + std::to_string(count)) ||
        !Next(joiner::kPictures, 3 * kLongWaitMs, &rest)) {
      return out;
    }
    std::istringstream words(rest);
    int quadrant = 0;
    out.answered = static_cast<bool>(words >> out.decoded >> out.width >> out.height >> quadrant);
    out.quadrant = quadrant == 1;
    return out;
  }
  // Waits until the child said |line| (whole) |count| times.
  bool WaitLine(const std::string& line, int count = 1, int ms = 2 * kLongWaitMs) {
    qvtest::Stopwatch watch;
    while (Count(line) < count) {
      if (!ReadOne(static_cast<int>(ms - watch.ElapsedMs()))) return false;
    }
    return true;
  }
  // How often the child said |line| so far (lines already read).
  int Count(const std::string& line) const {
    return static_cast<int>(std::count(lines_.begin(), lines_.end(), line));
  }
  // The child's sanitizer report, when its log holds one (a bounded excerpt).
  std::string SanitizerReport() const {
    const std::string log = child_.Log();
    const size_t at = log.find("Sanitizer");
    if (at == std::string::npos) return std::string();
    const size_t from = log.rfind('\n', at);
    return "\n" + log.substr(from == std::string::npos ? 0 : from, 12000);
  }
  // Reads what the child still says until it closes its output (after its exit).
  void ReadToEnd() {
    while (ReadOne(kLongWaitMs)) {
    }
  }

 private:
  static std::vector<std::string> Arguments(int port, const std::string& id, int deadlineMs,
                                            const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"--port=" + std::to_string(port), "--id=" + id,
                                     "--deadline-ms=" + std::to_string(deadlineMs)};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  // One more line into the history; false when none came within |ms|.
  bool ReadOne(int ms) {
    std::string line;
    if (!child_.ReadLine(&line, std::max(1, ms))) return false;
    lines_.push_back(line);
    return true;
  }
  // The next line, not taken before, that is |word| or starts with |word| and a
  // space (the rest goes to |rest|). Lines the child says unasked stay in the
  // history for WaitLine and Count.
  bool Next(const std::string& word, int ms, std::string* rest) {
    qvtest::Stopwatch watch;
    size_t& from = taken_[word];
    for (;;) {
      for (; from < lines_.size(); ++from) {
        const std::string& line = lines_[from];
        if (line == word || line.rfind(word + " ", 0) == 0) {
          if (rest != nullptr) *rest = line.size() > word.size() ? line.substr(word.size() + 1) : "";
          ++from;
          return true;
        }
      }
      if (!ReadOne(static_cast<int>(ms - watch.ElapsedMs()))) return false;
    }
  }

  const std::string id_;
  ChildProcess child_;
  // Every line the child said, in order, and per reply word how far replies were
  // taken.
  std::vector<std::string> lines_;
  std::map<std::string, size_t> taken_;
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
    port_ = lantest::StartLanHosting(
                player_.get(), {joiner::kDomainName, "host", "", joiner::kDomainNotification})
                .port;
    ASSERT_GT(port_, 0);
  }

  void TearDown() override {
    // A child still running ends its session and exits cleanly when told (its
    // sanitizers' verdict included); it is ended by its pid anyway, whatever
    // happened above.
    for (auto& joiner : joiners_) {
      if (joiner->child().started() && !joiner->child().reaped()) {
        int status = -1;
        EXPECT_TRUE(joiner->child().Send(joiner::kQuit));
        EXPECT_TRUE(joiner->child().WaitExit(kJoinerExitWaitMs, &status)) << joiner->id();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << joiner->id() << " ended with status " << status << joiner->SanitizerReport();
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
  JoinerProcess* LogIn(const std::string& id, int joins = 1, int deadlineMs = kJoinerDeadlineMs,
                       const std::vector<std::string>& extra = {}) {
    joiners_.push_back(std::make_unique<JoinerProcess>(port_, id, deadlineMs, extra));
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

// ---- The feature roads ----

constexpr char kDesktop[] = "QV_Feature_Desktop";
// Pictures each side waits for at each step.
constexpr int kPictureStep = 3;

// Both processes present the test's Xvfb (the process-wide display platform opens
// $DISPLAY at its first use, so it is set before any desktop is made) and reach no
// sound server but an absent one. The host runs its features' operations on a
// worker standing in for the user interface's thread and shows the joiner's desktop
// through the recording consumer; its controllers' GUI delegate and the
// checkpoints go into a journal.
class ConferenceRoadsTest : public ConferenceOverLanTest {
 protected:
  void SetUp() override {
    qvtest::XvfbServer* server = qvtest::XvfbServer::Shared();
    if (server == nullptr) GTEST_SKIP() << qvtest::XvfbServer::SkipReason();
    display_ = server->display();
    client_ = std::make_unique<qvtest::X11TestClient>(display_);
    ASSERT_TRUE(client_->ok());
    client_->Reset();
    // A white screen with a black top-left quadrant.
    ASSERT_TRUE(client_->PaintQuadrantScreen());
    ::setenv("DISPLAY", display_.c_str(), 1);
    // An absent server: the desktop's system-sound reader finds no devices, and no
    // test reaches the machine's own sound. The joiners inherit it.
    ::setenv("PULSE_SERVER", "unix:/nonexistent/qv-conference-roads/native", 1);
    std::shared_ptr<DisplayPlatform> platform = DefaultDisplayPlatform();
    ASSERT_TRUE(platform->Displays()->IsAvailable())
        << "the process's display platform was opened before the test set DISPLAY";
    DefaultOperationManager()->RegisterExecutor(kGUIThreadExecutorName, &gui_);
    gui_registered_ = true;
    ConferenceOverLanTest::SetUp();
  }

  void TearDown() override {
    ConferenceOverLanTest::TearDown();
    if (gui_registered_) DefaultOperationManager()->UnregisterExecutor(kGUIThreadExecutorName, &gui_);
    gui_.Stop();
    EXPECT_EQ(consumer_.record().Failure(), "");
    EXPECT_EQ(consumer_.record().Get().live, 0);
    if (client_ != nullptr && client_->ok()) client_->Reset();
    ::unsetenv("PULSE_SERVER");
  }

  // A joiner that presents the test's Xvfb, logged in and registered; the host's
  // controller for it reports to the journal.
  JoinerProcess* LogInPresenter(const std::string& id) {
    JoinerProcess* joiner = LogIn(id, 1, kJoinerDeadlineMs, {"--display=" + display_});
    EXPECT_TRUE(qvtest::WaitUntil([this] { return HostedControllers() == 1; }));
    for (QVPlaybackController* controller : player_->GetPlaybackControllers()) {
      controller->SetGUIDelegate(&delegate_);
    }
    return joiner;
  }

  // The host's user interface orders |command| for |joinerId|'s desktop feature
  // (as the GUI does: "JoinerID" and "FeatureID"); the return's "ErrorCode", or
  // kNoAnswer when the command was not taken or not answered.
  int HostCommand(const char* command, const std::string& joinerId) {
    Map args;
    args[kArgJoinerID] = QVObj(joinerId);
    args[kArgFeatureID] = QVObj(static_cast<uint32_t>(kQVFeature_Desktop));
    const size_t before = returns_.Returns().size();
    if (!host_->HandleUICommand(command, args, &returns_) ||
        !returns_.WaitFor(before + 1, kCommandWaitMs)) {
      return kNoAnswer;
    }
    const Map values = returns_.Returns()[before].values;
    auto code = values.find(kQVSErrorCodeKey);
    return code != values.end() ? code->second.ToInt32() : kNoAnswer;
  }

  // The host's consumer decoded |more| pictures after |after| and the last shows
  // the 800x600 test screen.
  void ExpectHostShows(int after, int more) {
    ASSERT_TRUE(consumer_.record().WaitForPictures(after + more, 2 * kLongWaitMs))
        << consumer_.record().Pictures() << " pictures; " << consumer_.record().Failure();
    const qvtest::DecodedLuma last = consumer_.record().LastPicture();
    EXPECT_EQ(last.width, 800);
    EXPECT_EQ(last.height, 600);
    EXPECT_TRUE(qvtest::ShowsBlackQuadrant(last));
  }

  // A joiner's consumer decoded |count| pictures all told, the last showing the
  // 800x600 test screen.
  static void ExpectJoinerShows(JoinerProcess* joiner, int count) {
    const JoinerProcess::Pictures seen = joiner->WaitPictures(count);
    ASSERT_TRUE(seen.answered) << joiner->id();
    EXPECT_GE(seen.decoded, count);
    EXPECT_EQ(seen.width, 800);
    EXPECT_EQ(seen.height, 600);
    EXPECT_TRUE(seen.quadrant);
  }

  static std::string FeatureLine(int state) {
    return std::string(joiner::kFeature) + " " + kDesktop + " " + std::to_string(state);
  }
  static std::string CheckpointLine(int value) {
    return std::string(joiner::kCheckpoint) + " " + std::to_string(value);
  }
  int HostCheckpoints(int value) const { return journal_.Count("CHECKPOINT", value); }

  // Quits |joiner| (it exits 0) and reads all it said.
  void Quit(JoinerProcess* joiner) {
    ASSERT_TRUE(joiner->child().Send(joiner::kQuit));
    int status = -1;
    ASSERT_TRUE(joiner->child().WaitExit(kJoinerExitWaitMs, &status)) << joiner->id();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << status << joiner->SanitizerReport();
    joiner->ReadToEnd();
  }

  std::string display_;
  std::unique_ptr<qvtest::X11TestClient> client_;
  qvtest::WorkerExecutor gui_;
  bool gui_registered_ = false;
  qvtest::ScopedRecordingConsumer consumer_;
  qvtest::EventJournal journal_;
  qvtest::CheckpointRecorder checkpoints_{&journal_};
  qvtest::RecordingGUIDelegate delegate_{&journal_};
  qvtest::ReturnRecorder returns_;
};

}  // namespace conference_lan_fixtures
