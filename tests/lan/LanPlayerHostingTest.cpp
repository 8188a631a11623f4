// The player hosting peers over the real LAN domain, driven by a peer of the LAN
// protocol written apart from the product's client (RawLanPeer: plain sockets,
// hand-made frames). The hosted feature answers "Echo" commands and sends its data
// ticket's packets back as it is bound.
//
// - What a peer sends right after its channel answer reaches the feature, and the
//   session keeps step: every command and data packet is answered, in order. A
//   peer that sends and leaves before the host listens is served, and its
//   session's end still ends the feature.
// - Log-ins whose peers left before their answer start no channel wait, and a
//   log-in is answered while an earlier one waits for its channels; beyond the
//   channel-wait limit a log-in is refused at once. Only hostings that still wait
//   count: peers logging in and out in a tight sequence, as many as the limit, are
//   never refused (a peer's previous hosting no longer counts once its last
//   channel is answered), nor is a log-in queued while an earlier wait ended.
// - A peer that stops reading holds up neither another peer's log-in nor the
//   replacement of its own channel.
#include <gtest/gtest.h>

#include <sys/types.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/Event.h"
#include "base/Logging.h"
#include "base/MessageHandler.h"
#include "base/SocketSyscalls.h"
#include "base/Thread.h"
#include "core/FacilityRegistry.h"
#include "core/Map.h"
#include "domain/ChannelType.h"
#include "lan/QVLanChannelCreator.h"
#include "lan/QVLanDomain.h"
#include "lan/QVLanPeerReception.h"
#include "player/QVFeatureTypes.h"
#include "player/QVPlayer.h"
#include "player/QVPlayerConfiguration.h"
#include "player/QVPlayerHosting.h"
#include "services/CommandService.h"
#include "services/DataService.h"
#include "services/QVCommandHandler.h"
#include "services/QVDataHandler.h"
#include "support/BoundedCall.h"
#include "support/kit/KitTime.h"
#include "support/kit/LogCapture.h"
#include "support/lan/LanHosting.h"
#include "support/lan/LanOptionsDomainFactory.h"
#include "support/lan/LanTestListener.h"
#include "support/lan/LanTestEnvironment.h"
#include "support/lan/RawLanPeer.h"
#include "support/player/PlayerTestDoubles.h"
#include "support/player/QVPlayerTestSupport.h"
#include "wire/QVLanChannelRequest.h"

// Reaches the player's hosting internals that tests set.
class QVPlayerHostingTestPeer {
 public:
  static void SetChannelWaitLimit(QVPlayer* player, int limit) {
    player->m_pHosting->SetChannelWaitLimit(limit);
  }
};

// Named apart from the other test files' helpers (unity builds).
namespace lan_player_hosting_test {

using lantest::RawFrame;
using lantest::RawLanPeer;
using lantest::RawLogInAnswer;
using qvtest::kLongWaitMs;
using qvtest::TestFeature;

constexpr char kStatus[] = "LanHostingTest_Domain_Status";
constexpr char kUser[] = "alice";
constexpr char kCode[] = "1234";
// A domain whose host set-ups wait long, so a peer that is slow to open its
// channels stays waiting for the whole of a test, and whose channel creator waits
// as long for a request and its acceptor, so a loaded machine fails no channel.
constexpr char kSlowPeersDomainName[] = "LiveDomain_Lan_SlowPeers";
constexpr int kSlowPeersWaitMs = 30000;
lantest::LanOptionsDomainFactory g_SlowPeersDomains(kSlowPeersDomainName, [] {
  QVLanDomainOptions options = lantest::LanTestOptions();
  options.hostChannelWaitMs = kSlowPeersWaitMs;
  options.channelRequestReadMs = kLongWaitMs;
  options.acceptorWaitMs = kLongWaitMs;
  return options;
});

constexpr uint16_t kCommandReturnType = 4;
constexpr uint16_t kDataType = 8;
constexpr uint16_t kHostTicket = 7;
constexpr uint16_t kPeerTicket = 9;

// What the hosted features do as they are bound: "Echo" answers its "Seq", data
// on kHostTicket goes back to the peer's kPeerTicket.
class EchoBehaviour : public QVCommandHandler, public QVDataHandler {
 public:
  void OnService(const std::string& name, void* service) {
    if (name == kPlayerService_CommandService) {
      auto* commands = static_cast<CommandService*>(service);
      if (CommandService* old = commands_.exchange(commands)) {
        old->RemoveCommandHandler("Echo", this, true);
      }
      if (commands != nullptr) commands->AddCommandHandler("Echo", this, true);
    } else if (name == kPlayerService_DataService) {
      auto* data = static_cast<DataService*>(service);
      if (DataService* old = data_.exchange(data)) {
        old->CloseReceiveTicket(kHostTicket);
        old->CloseSendTicket(send_ticket_.load());
      }
      if (data != nullptr) {
        send_ticket_ = data->OpenSendTicket(kPeerTicket, nullptr, 0);
        data->OpenReceiveTicket(kHostTicket, this);
      }
    }
  }
  void OnCommand(const std::string&, Map* arguments, Map* returns) override {
    if (arguments != nullptr && returns != nullptr) (*returns)["Seq"] = (*arguments)["Seq"];
    ++commands_handled_;
  }
  void OnDataEvent(unsigned, int event, unsigned char* data, unsigned length, int) override {
    if (event != QVDataHandler::kEventDataReceived) return;
    ++packets_handled_;
    if (DataService* service = data_.load()) service->Send(send_ticket_.load(), data, length);
  }
  int commands() const { return commands_handled_.load(); }
  int packets() const { return packets_handled_.load(); }

 private:
  std::atomic<CommandService*> commands_{nullptr};
  std::atomic<DataService*> data_{nullptr};
  std::atomic<unsigned> send_ticket_{0};
  std::atomic<int> commands_handled_{0};
  std::atomic<int> packets_handled_{0};
};

// Keeps the exec thread busy until released (bounded).
class ExecBlocker : public talk_base::MessageHandler {
 public:
  bool Block(talk_base::Thread* thread) {
    thread->Post(this, 0);
    return entered_.Wait(kLongWaitMs);
  }
  void Release() { release_.Set(); }
  void OnMessage(talk_base::Message*) override {
    entered_.Set();
    release_.Wait(kLongWaitMs);
  }

 private:
  talk_base::Event entered_{false, false};
  talk_base::Event release_{false, false};
};

class LanPlayerHostingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QVLanChannelCreator::ResetForTesting();
    TestFeature::Config config;
    config.on_service = [this](TestFeature*, const std::string& name, void* service) {
      echo_.OnService(name, service);
    };
    for (const char* name : {kQVFeatureName_Desktop, kQVFeatureName_Cam,
                             kQVFeatureName_ImageCast, kQVFeatureName_FileTransporter}) {
      TestFeature::SetConfig(name, config);
    }
  }
  void TearDown() override {
    if (player() != nullptr && reception_ != nullptr) {
      player()->StopService();
      EXPECT_TRUE(qvtest::WaitUntil([] { return TestFeature::LiveCount() == 0; }));
      EXPECT_TRUE(qvtest::WaitUntil([this] { return domain_->GetRegisteredHubCount() == 0; }));
    }
    harness_.Destroy();
    QVLanChannelCreator::ResetForTesting();
  }

  // The player logs in to the LAN domain |name| and listens on its reception.
  void StartHosting(const char* name) {
    ASSERT_TRUE(harness_.Start());
    const lantest::LanHost host = lantest::StartLanHosting(player(), {name, "user", kCode, kStatus});
    domain_ = host.domain;
    ASSERT_GT(host.port, 0);
    reception_ = host.reception;
  }

  QVPlayer* player() { return harness_.player(); }
  int ReceptionPort() { return reception_->GetPort(); }

  // The cam feature's sessions echo through a handler of their own, so a cam
  // session leaves the others' echoes alone (each session's services replace the
  // previous ones in a handler).
  void EchoCamApart() {
    TestFeature::Config config;
    config.on_service = [this](TestFeature*, const std::string& name, void* service) {
      cam_echo_.OnService(name, service);
    };
    TestFeature::SetConfig(kQVFeatureName_Cam, config);
  }

  // Logs |peer| in for |feature| and reads the answer.
  RawLogInAnswer LogIn(RawLanPeer* peer, uint32_t feature) {
    RawLogInAnswer answer;
    EXPECT_TRUE(peer->SendLogIn(ReceptionPort(), kUser, kCode, feature, kLongWaitMs));
    EXPECT_TRUE(peer->ReadLogInAnswer(&answer, kLongWaitMs));
    return answer;
  }

  // Sends a command and a data packet in one write and expects both answered:
  // the return carries |seq|, the data comes back to the peer's ticket.
  void ExpectEchoed(RawLanPeer* peer, int32_t seq) {
    const std::string data = "packet-" + std::to_string(seq);
    ASSERT_TRUE(peer->SendFrames({RawLanPeer::Command("Echo", seq),
                                  RawLanPeer::Data(kHostTicket, data)}));
    bool commandAnswered = false;
    bool dataAnswered = false;
    for (int i = 0; i < 2; ++i) {
      RawFrame frame;
      ASSERT_TRUE(peer->ReadFrame(&frame, kLongWaitMs)) << "answer " << i << " of " << seq;
      if (frame.type == kCommandReturnType) {
        EXPECT_EQ(RawLanPeer::Attribute(frame.payload, "Value"), std::to_string(seq));
        commandAnswered = true;
      } else if (frame.type == kDataType) {
        ASSERT_GE(frame.payload.size(), 4u);
        EXPECT_EQ(static_cast<uint8_t>(frame.payload[1]), kPeerTicket);
        EXPECT_EQ(frame.payload.substr(4), data);
        dataAnswered = true;
      }
    }
    EXPECT_TRUE(commandAnswered) << seq;
    EXPECT_TRUE(dataAnswered) << seq;
  }

  qvtest::ScopedTestConfigs configs_;
  playertest::ScopedConfigValue user_{kQVDesktopUserName, QVObj(kUser)};
  playertest::ScopedConfigValue password_{kQVDesktopPassword, QVObj(kCode)};
  EchoBehaviour echo_;
  EchoBehaviour cam_echo_;
  playertest::PlayerHarness harness_;
  QVLanDomain* domain_ = nullptr;
  QVLanPeerReception* reception_ = nullptr;
};

TEST_F(LanPlayerHostingTest, WhatAPeerSendsRightAfterItsChannelAnswerIsAnsweredInOrder) {
  ASSERT_NO_FATAL_FAILURE(StartHosting(lantest::kLanTestDomainName));
  constexpr int kSessions = 8;
  constexpr int kPairs = 3;
  for (int session = 0; session < kSessions; ++session) {
    SCOPED_TRACE("session " + std::to_string(session));
    RawLanPeer peer;
    const RawLogInAnswer answer = LogIn(&peer, kQVFeature_Desktop);
    ASSERT_EQ(answer.accept, 0);
    ASSERT_NE(answer.token, 0u);
    peer.CloseLogIn();
    ASSERT_TRUE(peer.OpenMessageChannel(answer.videoPort, answer.token, kLongWaitMs));
    // At once: the host may not have bound its services yet.
    for (int pair = 0; pair < kPairs; ++pair) {
      ASSERT_NO_FATAL_FAILURE(ExpectEchoed(&peer, session * kPairs + pair + 1));
    }
    auto* feature =
        static_cast<TestFeature*>(DefaultFacilityRegistry()->GetObject(kQVFeatureType_Desktop));
    ASSERT_NE(feature, nullptr);
    // The peer goes: its session's end ends the feature.
    peer.CloseChannel();
    ASSERT_TRUE(TestFeature::WaitForDestroyed(feature));
  }
}

TEST_F(LanPlayerHostingTest, APeerThatLeavesBeforeTheHostListensIsServedAndItsSessionEnds) {
  ASSERT_NO_FATAL_FAILURE(StartHosting(lantest::kLanTestDomainName));
  qvtest::LogCapture log(talk_base::LS_INFO, true);
  RawLanPeer peer;
  const RawLogInAnswer answer = LogIn(&peer, kQVFeature_Desktop);
  ASSERT_EQ(answer.accept, 0);
  peer.CloseLogIn();
  auto* feature =
      static_cast<TestFeature*>(DefaultFacilityRegistry()->GetObject(kQVFeatureType_Desktop));
  ASSERT_NE(feature, nullptr);
  // The exec thread binds the services only after the peer has sent and gone;
  // its channel is set up (the hub registered) before it sends.
  ExecBlocker blocker;
  ASSERT_TRUE(blocker.Block(harness_.exec()));
  ASSERT_TRUE(peer.OpenMessageChannel(answer.videoPort, answer.token, kLongWaitMs));
  ASSERT_TRUE(qvtest::WaitUntil([this] { return domain_->GetRegisteredHubCount() == 1; }));
  ASSERT_TRUE(
      peer.SendFrames({RawLanPeer::Command("Echo", 1), RawLanPeer::Data(kHostTicket, "last")}));
  peer.CloseChannel();
  const bool closed = qvtest::WaitUntil([&] { return log.Contains("closing channel:"); });
  blocker.Release();
  ASSERT_TRUE(closed);

  // What it sent reaches the feature, then its session's end ends the feature.
  EXPECT_TRUE(qvtest::WaitUntil([this] { return echo_.commands() == 1 && echo_.packets() == 1; }));
  EXPECT_TRUE(TestFeature::WaitForDestroyed(feature));
}

TEST_F(LanPlayerHostingTest, LogInsWhosePeersLeftBeforeTheirAnswerHoldUpNobody) {
  ASSERT_NO_FATAL_FAILURE(StartHosting(lantest::kLanTestDomainName));
  qvtest::LogCapture log(talk_base::LS_INFO, true);
  const int created = TestFeature::CreatedCount();
  // Each peer sends its log-in and leaves; the exec thread answers only after
  // all three have gone.
  ExecBlocker blocker;
  ASSERT_TRUE(blocker.Block(harness_.exec()));
  for (uint32_t feature : {kQVFeature_Desktop, kQVFeature_Cam, kQVFeature_ImageCast}) {
    RawLanPeer gone;
    ASSERT_TRUE(gone.SendLogIn(ReceptionPort(), kUser, kCode, feature, kLongWaitMs));
  }
  // The first log-in waits for the exec thread with its feature made.
  ASSERT_TRUE(qvtest::WaitUntil([&] { return TestFeature::CreatedCount() == created + 1; }));
  blocker.Release();

  // The next peer is answered at once and hosted.
  RawLanPeer next;
  qvtest::Stopwatch watch;
  const RawLogInAnswer answer = LogIn(&next, kQVFeature_FileTransporter);
  // Three channel waits in a row (3 s each) took 9 s.
  EXPECT_LT(watch.ElapsedMs(), 4500);
  ASSERT_EQ(answer.accept, 0);
  next.CloseLogIn();
  ASSERT_TRUE(next.OpenMessageChannel(answer.videoPort, answer.token, kLongWaitMs));
  ASSERT_NO_FATAL_FAILURE(ExpectEchoed(&next, 1));

  // None of the three left a channel wait behind: only the last peer's ran.
  EXPECT_TRUE(qvtest::WaitUntil([] { return TestFeature::LiveCount() == 1; }));
  EXPECT_EQ(TestFeature::CreatedCount(), created + 4);
  EXPECT_EQ(log.Count("the peer closed its connection before its answer"), 3);
  EXPECT_EQ(log.Count("the peer left before its answer, hosting dropped"), 3);
  EXPECT_EQ(log.Count("OpenHostChannels: OpenHostChannels"), 1);
}

TEST_F(LanPlayerHostingTest, ALogInIsAnsweredWhileAnEarlierOneWaitsForItsChannels) {
  ASSERT_NO_FATAL_FAILURE(StartHosting(kSlowPeersDomainName));
  // The slow peer has its answer and does not open its channels yet.
  RawLanPeer slow;
  const RawLogInAnswer slowAnswer = LogIn(&slow, kQVFeature_Cam);
  ASSERT_EQ(slowAnswer.accept, 0);
  slow.CloseLogIn();
  auto* slowFeature =
      static_cast<TestFeature*>(DefaultFacilityRegistry()->GetObject(kQVFeatureType_Cam));
  ASSERT_NE(slowFeature, nullptr);

  // The log-in's own bounds end long before the slow peer's wait (30 s) could: an
  // answer queued behind that wait never comes in time. No tighter figure: on a
  // loaded machine a log-in with nothing ahead of it takes seconds too.
  RawLanPeer next;
  const RawLogInAnswer answer = LogIn(&next, kQVFeature_Desktop);
  ASSERT_EQ(answer.accept, 0);
  next.CloseLogIn();
  ASSERT_TRUE(next.OpenMessageChannel(answer.videoPort, answer.token, kLongWaitMs));
  ASSERT_NO_FATAL_FAILURE(ExpectEchoed(&next, 1));
  // All that while the slow peer's hosting waited.
  EXPECT_EQ(slowFeature->calls().Count("Start"), 0);

  // Its channels come late, and it is hosted too.
  ASSERT_TRUE(slow.OpenMessageChannel(slowAnswer.videoPort, slowAnswer.token, kLongWaitMs));
  ASSERT_NO_FATAL_FAILURE(ExpectEchoed(&slow, 2));
  EXPECT_TRUE(slowFeature->calls().WaitFor("Start"));
}

TEST_F(LanPlayerHostingTest, ALogInBeyondTheChannelWaitLimitIsRefusedAtOnce) {
  ASSERT_NO_FATAL_FAILURE(StartHosting(kSlowPeersDomainName));
  QVPlayerHostingTestPeer::SetChannelWaitLimit(player(), 1);
  RawLanPeer slow;
  const RawLogInAnswer slowAnswer = LogIn(&slow, kQVFeature_Cam);
  ASSERT_EQ(slowAnswer.accept, 0);
  slow.CloseLogIn();
  const int created = TestFeature::CreatedCount();

  RawLanPeer refused;
  qvtest::Stopwatch watch;
  EXPECT_EQ(LogIn(&refused, kQVFeature_Desktop).accept, 3);
  EXPECT_LT(watch.ElapsedMs(), kLongWaitMs / 2);
  // Its feature went with the refusal.
  EXPECT_TRUE(qvtest::WaitUntil([] { return TestFeature::LiveCount() == 1; }));
  EXPECT_EQ(TestFeature::CreatedCount(), created + 1);
  EXPECT_EQ(DefaultFacilityRegistry()->GetObject(kQVFeatureType_Desktop), nullptr);

  // Once the slow peer's channels came, there is room again.
  ASSERT_TRUE(slow.OpenMessageChannel(slowAnswer.videoPort, slowAnswer.token, kLongWaitMs));
  ASSERT_NO_FATAL_FAILURE(ExpectEchoed(&slow, 1));
  RawLanPeer next;
  const RawLogInAnswer answer = LogIn(&next, kQVFeature_Desktop);
  ASSERT_EQ(answer.accept, 0);
  next.CloseLogIn();
  ASSERT_TRUE(next.OpenMessageChannel(answer.videoPort, answer.token, kLongWaitMs));
  ASSERT_NO_FATAL_FAILURE(ExpectEchoed(&next, 2));
}

// A wait whose channels came counts no more, even while the exec thread has yet
// to take its message: a log-in the exec thread comes to first is answered.
TEST_F(LanPlayerHostingTest, AWaitThatEndedBeforeTheExecThreadTookItDoesNotRefuseTheNextLogIn) {
  ASSERT_NO_FATAL_FAILURE(StartHosting(kSlowPeersDomainName));
  QVPlayerHostingTestPeer::SetChannelWaitLimit(player(), 1);
  RawLanPeer first;
  const RawLogInAnswer firstAnswer = LogIn(&first, kQVFeature_Cam);
  ASSERT_EQ(firstAnswer.accept, 0);
  first.CloseLogIn();

  // The next log-in is queued on the busy exec thread while the first waits ...
  ExecBlocker blocker;
  ASSERT_TRUE(blocker.Block(harness_.exec()));
  const size_t queued = harness_.exec()->size();
  RawLanPeer next;
  ASSERT_TRUE(next.SendLogIn(ReceptionPort(), kUser, kCode, kQVFeature_Desktop, kLongWaitMs));
  ASSERT_TRUE(qvtest::WaitUntil([&] { return harness_.exec()->size() == queued + 1; }));
  // ... then the first one's channels come: its wait is over, its message queued
  // behind the log-in.
  ASSERT_TRUE(first.OpenMessageChannel(firstAnswer.videoPort, firstAnswer.token, kLongWaitMs));
  ASSERT_TRUE(qvtest::WaitUntil([&] { return harness_.exec()->size() == queued + 2; }));
  blocker.Release();

  RawLogInAnswer answer;
  ASSERT_TRUE(next.ReadLogInAnswer(&answer, kLongWaitMs));
  ASSERT_EQ(answer.accept, 0);
  // One after the other: the echo follows the services bound last.
  ASSERT_NO_FATAL_FAILURE(ExpectEchoed(&first, 1));
  next.CloseLogIn();
  ASSERT_TRUE(next.OpenMessageChannel(answer.videoPort, answer.token, kLongWaitMs));
  ASSERT_NO_FATAL_FAILURE(ExpectEchoed(&next, 2));
}

// What RunSequentialLogIns counts.
struct SequentialLogIns {
  int hosted = 0;
  int refused = 0;
  int failed = 0;
};

// One peer per entry of |peerFeatures|, on threads of their own, each logging in
// and out |roundsPerPeer| times in a tight sequence: its next log-in starts the
// moment its channel is answered, for the next feature of its list (round and
// round). A log-in whose feature's last session is still ending is refused as
// busy (4) and tried again, with the next feature.
SequentialLogIns RunSequentialLogIns(int port,
                                     const std::vector<std::vector<uint32_t>>& peerFeatures,
                                     int roundsPerPeer) {
  const int kRunMs = 12 * kLongWaitMs;
  std::atomic<int> hosted{0};
  std::atomic<int> refused{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> peers;
  for (const std::vector<uint32_t>& features : peerFeatures) {
    peers.emplace_back([&, features] {
      qvtest::Stopwatch watch;
      int rounds = 0;
      size_t next = 0;
      while (rounds < roundsPerPeer && watch.ElapsedMs() < kRunMs) {
        const uint32_t feature = features[next++ % features.size()];
        RawLanPeer peer;
        RawLogInAnswer answer;
        if (!peer.SendLogIn(port, kUser, kCode, feature, kLongWaitMs) ||
            !peer.ReadLogInAnswer(&answer, kLongWaitMs)) {
          ++failed;
          return;
        }
        if (answer.accept == 4) continue;
        ++rounds;
        if (answer.accept != 0) {
          ++refused;
          continue;
        }
        peer.CloseLogIn();
        if (!peer.OpenMessageChannel(answer.videoPort, answer.token, kLongWaitMs)) {
          ++failed;
          return;
        }
        ++hosted;
        // The peer leaves here: its session's end ends the feature.
      }
    });
  }
  for (std::thread& peer : peers) peer.join();
  return SequentialLogIns{hosted.load(), refused.load(), failed.load()};
}

// Three peers (the limit is four), each with a feature of its own: at most three
// hostings ever wait, and none is refused.
TEST_F(LanPlayerHostingTest, SequentialLogInsUnderTheChannelWaitLimitAreNeverRefused) {
  ASSERT_NO_FATAL_FAILURE(StartHosting(lantest::kLanTestDomainName));
  qvtest::LogCapture log(talk_base::LS_WARNING, true);
  constexpr int kRounds = 40;
  const SequentialLogIns run = RunSequentialLogIns(
      ReceptionPort(), {{kQVFeature_Desktop}, {kQVFeature_Cam}, {kQVFeature_ImageCast}}, kRounds);
  EXPECT_EQ(run.failed, 0);
  EXPECT_EQ(run.refused, 0);
  EXPECT_EQ(run.hosted, 3 * kRounds);
  EXPECT_EQ(log.Count("wait for their channels already, refused"), 0);
}

// As many peers as the limit, each going round the five features that can run
// side by side (from a place of its own), so its next log-in is not held back by
// its previous hosting's feature: that log-in meets its own previous hosting,
// whose last channel the peer has just been answered and which counts no more,
// however long its set-up still takes to return. None is refused.
TEST_F(LanPlayerHostingTest, SequentialLogInsOfAsManyPeersAsTheLimitAreNeverRefused) {
  ASSERT_NO_FATAL_FAILURE(StartHosting(kSlowPeersDomainName));
  QVPlayerHostingTestPeer::SetChannelWaitLimit(player(), QVPlayerHosting::kDefaultChannelWaitLimit);
  qvtest::LogCapture log(talk_base::LS_WARNING, true);
  const std::vector<uint32_t> features = {kQVFeature_Desktop, kQVFeature_Cam,
                                          kQVFeature_ImageCast, kQVFeature_FileTransporter,
                                          kQVFeature_ConferenceInfo};
  std::vector<std::vector<uint32_t>> peerFeatures;
  for (int peer = 0; peer < QVPlayerHosting::kDefaultChannelWaitLimit; ++peer) {
    std::vector<uint32_t> own(features.begin() + peer, features.end());
    own.insert(own.end(), features.begin(), features.begin() + peer);
    peerFeatures.push_back(own);
  }
  constexpr int kRounds = 50;
  const SequentialLogIns run = RunSequentialLogIns(ReceptionPort(), peerFeatures, kRounds);
  EXPECT_EQ(run.failed, 0);
  EXPECT_EQ(run.refused, 0);
  EXPECT_EQ(run.hosted, QVPlayerHosting::kDefaultChannelWaitLimit * kRounds);
  EXPECT_EQ(log.Count("wait for their channels already, refused"), 0);
}

// The host's channel creator sends the next channel acceptance and then stops,
// until released (bounded): what the host does after the answer reached the peer
// waits, however long that takes on a loaded machine.
std::atomic<bool> g_HoldAfterAcceptance{false};
talk_base::Event g_AcceptanceSent(true, false);
talk_base::Event g_AcceptanceRelease(true, false);

ssize_t SendThenHoldAfterAcceptance(int fd, const void* data, size_t length, int flags) {
  const ssize_t sent = talk_base::SystemSocketSyscalls().send(fd, data, length, flags);
  const auto accepted = QVLanChannelRequest::AnswerBytes(kQVChannelAccepted);
  if (sent == static_cast<ssize_t>(length) && length == accepted.size() &&
      std::memcmp(data, accepted.data(), length) == 0 && g_HoldAfterAcceptance.exchange(false)) {
    g_AcceptanceSent.Set();
    g_AcceptanceRelease.Wait(kLongWaitMs);
  }
  return sent;
}

// Arms the hold for the next acceptance; releases it and restores the socket calls
// when it goes.
class AcceptanceHold {
 public:
  AcceptanceHold() {
    static const talk_base::SocketSyscalls table = [] {
      talk_base::SocketSyscalls holding = talk_base::SystemSocketSyscalls();
      holding.send = SendThenHoldAfterAcceptance;
      return holding;
    }();
    g_AcceptanceSent.Reset();
    g_AcceptanceRelease.Reset();
    g_HoldAfterAcceptance = true;
    talk_base::SetSocketSyscallsForTesting(&table);
  }
  ~AcceptanceHold() {
    g_HoldAfterAcceptance = false;
    g_AcceptanceRelease.Set();
    // The creator's thread may still be inside the held send: the table stays valid.
    talk_base::SetSocketSyscallsForTesting(nullptr);
  }
  AcceptanceHold(const AcceptanceHold&) = delete;
  AcceptanceHold& operator=(const AcceptanceHold&) = delete;
};

// One short of the limit really wait (their peers logged in and ask for no
// channel). One more peer opens its channel and logs in again (for another
// feature) the moment the acceptance arrives, while the host has yet to take that
// channel: the previous hosting, whose last channel has been answered, counts no
// more, so the new log-in is accepted.
TEST_F(LanPlayerHostingTest, ALogInRightAfterTheLastChannelAnswerIsNotRefusedForThatHosting) {
  ASSERT_NO_FATAL_FAILURE(StartHosting(kSlowPeersDomainName));
  QVPlayerHostingTestPeer::SetChannelWaitLimit(player(), QVPlayerHosting::kDefaultChannelWaitLimit);
  qvtest::LogCapture log(talk_base::LS_WARNING, true);
  std::vector<std::unique_ptr<RawLanPeer>> waiting;
  std::vector<RawLogInAnswer> answers;
  for (uint32_t feature : {kQVFeature_Desktop, kQVFeature_Cam, kQVFeature_ImageCast}) {
    waiting.push_back(std::make_unique<RawLanPeer>());
    answers.push_back(LogIn(waiting.back().get(), feature));
    ASSERT_EQ(answers.back().accept, 0) << feature;
    waiting.back()->CloseLogIn();
  }
  ASSERT_EQ(waiting.size() + 1, static_cast<size_t>(QVPlayerHosting::kDefaultChannelWaitLimit));

  // Their hubs are registered with the channel creator (a request of a type they
  // do not expect is refused once they are): a registration during the hold would
  // wait for the held creator.
  for (const RawLogInAnswer& answer : answers) {
    EXPECT_EQ(lantest::RequestChannelFrom("127.0.0.1", answer.videoPort,
                                          static_cast<int32_t>(answer.token), CT_BITRATE,
                                          kQVChannelRequestNew, kLongWaitMs),
              0xFFFF);
  }

  RawLanPeer peer;
  const RawLogInAnswer first = LogIn(&peer, kQVFeature_FileTransporter);
  ASSERT_EQ(first.accept, 0);
  peer.CloseLogIn();
  RawLogInAnswer second;
  {
    AcceptanceHold hold;
    ASSERT_TRUE(peer.OpenMessageChannel(first.videoPort, first.token, kLongWaitMs));
    ASSERT_TRUE(g_AcceptanceSent.Wait(kLongWaitMs));
    // The feature the first hosting published is busy: another one.
    ASSERT_TRUE(peer.SendLogIn(ReceptionPort(), kUser, kCode, kQVFeature_ConferenceInfo,
                               kLongWaitMs));
    ASSERT_TRUE(peer.ReadLogInAnswer(&second, kLongWaitMs));
  }
  EXPECT_EQ(second.accept, 0);
  EXPECT_EQ(log.Count("wait for their channels already, refused"), 0);

  // Every hosting still waiting gets its channels.
  if (second.accept == 0) {
    RawLanPeer again;
    ASSERT_TRUE(again.OpenMessageChannel(second.videoPort, second.token, kLongWaitMs));
  }
  for (size_t i = 0; i < waiting.size(); ++i) {
    SCOPED_TRACE("peer " + std::to_string(i));
    ASSERT_TRUE(waiting[i]->OpenMessageChannel(answers[i].videoPort, answers[i].token,
                                               kLongWaitMs));
  }
}

// Hostings whose peers really wait (logged in, no channel asked for) fill the
// limit: the next log-in is refused at once, for that reason.
TEST_F(LanPlayerHostingTest, AsManyRealWaitsAsTheLimitRefuseTheNextLogInAtOnce) {
  ASSERT_NO_FATAL_FAILURE(StartHosting(kSlowPeersDomainName));
  QVPlayerHostingTestPeer::SetChannelWaitLimit(player(), QVPlayerHosting::kDefaultChannelWaitLimit);
  qvtest::LogCapture log(talk_base::LS_WARNING, true);
  const std::vector<uint32_t> features = {kQVFeature_Desktop, kQVFeature_Cam,
                                          kQVFeature_ImageCast, kQVFeature_FileTransporter};
  ASSERT_EQ(features.size(), static_cast<size_t>(QVPlayerHosting::kDefaultChannelWaitLimit));
  std::vector<std::unique_ptr<RawLanPeer>> waiting;
  std::vector<RawLogInAnswer> answers;
  for (uint32_t feature : features) {
    waiting.push_back(std::make_unique<RawLanPeer>());
    answers.push_back(LogIn(waiting.back().get(), feature));
    ASSERT_EQ(answers.back().accept, 0) << feature;
    waiting.back()->CloseLogIn();
  }

  RawLanPeer refused;
  qvtest::Stopwatch watch;
  EXPECT_EQ(LogIn(&refused, kQVFeature_ConferenceInfo).accept, 3);
  EXPECT_LT(watch.ElapsedMs(), kLongWaitMs / 2);
  EXPECT_EQ(log.Count("4 hostings wait for their channels already, refused"), 1);

  // The waiting peers are hosted once their channels come.
  for (size_t i = 0; i < waiting.size(); ++i) {
    SCOPED_TRACE("peer " + std::to_string(i));
    ASSERT_TRUE(waiting[i]->OpenMessageChannel(answers[i].videoPort, answers[i].token,
                                               kLongWaitMs));
    ASSERT_NO_FATAL_FAILURE(ExpectEchoed(waiting[i].get(), static_cast<int32_t>(i) + 1));
  }
}

// Reads frames on |peer| until the return of the command |seq| (data echoes of
// earlier packets may come first); false when none came within |ms|.
bool ReadCommandReturn(RawLanPeer* peer, int32_t seq, int ms) {
  qvtest::Stopwatch watch;
  while (watch.ElapsedMs() < ms) {
    RawFrame frame;
    if (!peer->ReadFrame(&frame, ms - static_cast<int>(watch.ElapsedMs()))) return false;
    if (frame.type == kCommandReturnType &&
        RawLanPeer::Attribute(frame.payload, "Value") == std::to_string(seq)) {
      return true;
    }
  }
  return false;
}

// One peer stops reading (a 4 KiB receive buffer) while the host echoes a burst of
// its data: the host's writes back up, and the event thread of that session goes
// through runs of echoes that cannot be written (one for each packet of a read;
// each would wait out a send's bound, 0.6 s here). In the middle of that the peer
// replaces its channel and a second peer logs in. Neither waits for the runs: the
// second's log-in and channel are done within 2 s (held by a run, the channel
// acceptor kept them past the host's own wait for its channels), and the first's
// session answers on its new channel within 2 s too.
TEST_F(LanPlayerHostingTest, APeerThatStopsReadingHoldsUpNeitherAnotherLogInNorItsOwnRecovery) {
  constexpr int kBoundMs = 2000;
  // The host's channel takes about 2 MiB before it backs up; each read after that
  // holds up to 256 packets.
  constexpr size_t kPacketBytes = 4 * 1024;
  constexpr int kPackets = 1000;
  // Past the read that met the backed-up channel: the next began with a full read.
  constexpr int kFailedEchoes = 3;
  EchoCamApart();
  ASSERT_NO_FATAL_FAILURE(StartHosting(lantest::kLanTestDomainName));
  qvtest::LogCapture log(talk_base::LS_ERROR, true);

  RawLanPeer stalled;
  stalled.SetChannelReceiveBuffer(4096);
  const RawLogInAnswer stalledAnswer = LogIn(&stalled, kQVFeature_Desktop);
  ASSERT_EQ(stalledAnswer.accept, 0);
  stalled.CloseLogIn();
  ASSERT_TRUE(stalled.OpenMessageChannel(stalledAnswer.videoPort, stalledAnswer.token,
                                         kLongWaitMs));
  ASSERT_NO_FATAL_FAILURE(ExpectEchoed(&stalled, 1));

  const std::vector<RawFrame> burst(kPackets,
                                    RawLanPeer::Data(kHostTicket, std::string(kPacketBytes, 'b')));
  // Each stall of the burst's write is bounded; a host that stopped reading ends it.
  qvtest::BoundedCall<bool> sending([&] { return stalled.SendFrames(burst); });
  ASSERT_TRUE(qvtest::WaitUntil(
      [&] { return log.Count("Send Data error") >= kFailedEchoes; }, kLongWaitMs))
      << "the host's echoes never backed up";

  RawLanPeer recovered;
  ASSERT_TRUE(recovered.RecoverMessageChannel(stalledAnswer.videoPort, stalledAnswer.token,
                                              kLongWaitMs));
  // The first session answers on its new channel (timed on a thread of its own,
  // while the second peer logs in).
  qvtest::Stopwatch recovery;
  ASSERT_TRUE(recovered.SendFrames({RawLanPeer::Command("Echo", 2)}));
  qvtest::BoundedCall<int64_t> recoveredAt([&]() -> int64_t {
    return ReadCommandReturn(&recovered, 2, kLongWaitMs / 2) ? recovery.ElapsedMs() : -1;
  });

  RawLanPeer next;
  qvtest::Stopwatch logIn;
  const RawLogInAnswer nextAnswer = LogIn(&next, kQVFeature_Cam);
  ASSERT_EQ(nextAnswer.accept, 0);
  next.CloseLogIn();
  ASSERT_TRUE(next.OpenMessageChannel(nextAnswer.videoPort, nextAnswer.token, kLongWaitMs));
  EXPECT_LT(logIn.ElapsedMs(), kBoundMs) << "the second peer's log-in and channel";
  ASSERT_NO_FATAL_FAILURE(ExpectEchoed(&next, 3));

  const int64_t recoveredMs = recoveredAt.Get(kLongWaitMs * 2);
  EXPECT_GE(recoveredMs, 0) << "the first session never answered on its new channel";
  EXPECT_LT(recoveredMs, kBoundMs) << "the first session's recovery";
  (void)sending.Get(kLongWaitMs * 3);
}

}  // namespace lan_player_hosting_test
