// The Jingle domain's channels over a real Prosody on 127.0.0.1: two players of one
// account, the first (A) reaching the second (B) through its peer service: the
// authentication channel, the incoming stream on B, both hubs, their release, log-out
// and a server that dies in mid-session.
#include "jingle/QVJinglePeerService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "JingleTestUtil.h"
#include "RawInitiate.h"
#include "RelayTestSupport.h"
#include "StreamIo.h"
#include "services/QVBroker.h"
#include "domain/BelongingsRecord.h"
#include "domain/QVStream.h"
#include "domain/QVStreamHub.h"
#include "jingle/JingleTestSupport.h"
#include "jingle/ORtpReceiverThread.h"
#include "jingle/QVJingleBaseChannel.h"
#include "jingle/QVJingleDomain.h"
#include "jingle/QVJingleStreamHub.h"
#include "jingle/RtpSoundSenderReceiver.h"
#include "jingle/RtpVideoSenderReceiver.h"
#include "jingle/StreamSenderReceiver.h"
#include "support/jingle/JingleTestOptions.h"
#include "support/jingle/ProsodyFixture.h"
#include "support/jingle/XmppTestClient.h"
#include "support/kit/KitTime.h"

namespace peerservicetest {
namespace {

using jingletest::Alice;
using jingletest::ExpectFramesBothWays;
using jingletest::ReceiveText;
using jingletest::SendText;
using jingletest::LogCapture;
using jingletest::ProsodyServer;
using jingletest::StateRecorder;
using qvtest::kLongWaitMs;

// Every type the hub serves, and two it does not (command 0x1, data 0x10).
constexpr unsigned kServedTypes = 0x2 | 0x4 | 0x80 | 0x800 | 0x1000;
constexpr unsigned kAskedTypes = kServedTypes | 0x1 | 0x10;

// Threads the channels of a media session and the session layer run.
int SessionThreadCount() {
  int count = 0;
  for (const char* name : {qvjingle::StreamSenderReceiver::kThreadName, qvjingle::RtpSoundSenderReceiver::kThreadName,
                           qvjingle::RtpVideoSenderReceiver::kThreadName, qvjingle::ORtpReceiverThread::kThreadName,
                           "JingleWorker"}) {
    count += qvtest::CountThreadsNamed(name);
  }
  return count;
}

std::set<uint16_t> OwnUdpPorts() {
  std::set<uint16_t> ports;
  for (const qvtest::UdpSocket& s : qvtest::OwnUdpSockets()) ports.insert(s.port);
  return ports;
}

// The incoming streams of a reception: each is answered as a host would, by reading
// |expect| bytes and writing |answer| (both may be empty), on the reception thread.
class IncomingStreams : public sigslot::has_slots<> {
 public:
  // Connects and starts the reception: streams come only while it listens. Made
  // before the reception's domain, the recorder outlives its thread.
  void Listen(QVPeerReception* reception) {
    reception->SignalIncomingStream.connect(sigc::mem_fun(*this, &IncomingStreams::OnStream));
    EXPECT_TRUE(reception->Start());
  }
  void Script(const std::string& expect, const std::string& answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    expect_ = expect;
    answer_ = answer;
  }
  void OnStream(QVLiveDomain* domain, QVStream* stream) {
    std::string expect;
    std::string answer;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      expect = expect_;
      answer = answer_;
      domains_.push_back(domain);
      streams_.push_back(stream);
    }
    std::string got(expect.size(), '\0');
    size_t count = 0;
    int error = 0;
    bool read = expect.empty() ||
                stream->ReadWithTimeout(got.data(), got.size(), &count, &error, qvtest::kLongWaitSeconds, 0) ==
                    talk_base::SR_SUCCESS;
    if (read && !answer.empty()) {
      stream->WriteWithTimeout(answer.data(), answer.size(), &count, &error, qvtest::kLongWaitSeconds, 0);
    }
    // The broker closes what it served: it must not end the channel.
    stream->Close();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      received_.push_back(read ? got : std::string("<unread>"));
    }
    changed_.notify_all();
  }
  bool WaitForCount(size_t count, int ms = kLongWaitMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return received_.size() >= count; });
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_.size();
  }
  std::vector<std::string> received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }
  std::vector<QVStream*> streams() {
    std::lock_guard<std::mutex> lock(mutex_);
    return streams_;
  }
  std::vector<QVLiveDomain*> domains() {
    std::lock_guard<std::mutex> lock(mutex_);
    return domains_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string expect_;
  std::string answer_;
  std::vector<std::string> received_;
  std::vector<QVStream*> streams_;
  std::vector<QVLiveDomain*> domains_;
};

// One player of the test account on a Jingle domain of its own.
struct Player {
  Player(const QVJingleDomainOptions& options) : domain(options) { states.Listen(&domain); }
  ~Player() { domain.Logout(); }

  bool LogIn() {
    const size_t before = states.States().size();
    if (!domain.Login(Alice().Jid(), Alice().password)) return false;
    return states.WaitForCount(before + 2, jingletest::LoginWaitMs(domain)) &&
           states.States().back() == kQVDomainLoggedIn;
  }
  QVJinglePeerService* service() { return static_cast<QVJinglePeerService*>(domain.GetPeerReception()); }

  StateRecorder states;
  QVJingleDomain domain;
};



class PeerServiceTest : public testing::Test {
 protected:
  void SetUp() override {
    QV_REQUIRE_PROSODY(server);
    StartPlayers(server, qvtest::JingleTestOptions(server->Options()));
  }
  void StartPlayers(ProsodyServer* server, QVJingleDomainOptions b_options) {
    threads_ = SessionThreadCount();
    ports_ = OwnUdpPorts();
    options_ = qvtest::JingleTestOptions(server->Options());
    a_ = std::make_unique<Player>(options_);
    ASSERT_TRUE(a_->LogIn());
    b_ = std::make_unique<Player>(b_options);
    ASSERT_TRUE(b_->LogIn());
    // The server named the second player's resource.
    target_.jid = Alice().Jid() + "/brastovel#1";
    target_.DomainHandle = &a_->domain;
    incoming_.Listen(b_->service());
  }
  void TearDown() override {
    b_.reset();
    a_.reset();
    // No channel thread, ICE agent or relay socket is left.
    EXPECT_TRUE(qvtest::WaitUntil([&] { return SessionThreadCount() == threads_; }));
    EXPECT_TRUE(qvtest::WaitUntil([&] { return OwnUdpPorts() == ports_; }));
  }

  // A's authentication channel to B, with "hello" answered by "world".
  std::unique_ptr<QVStream> Authenticate() {
    incoming_.Script("hello", "world");
    const size_t before = incoming_.count();
    std::unique_ptr<QVStream> stream(a_->domain.GetPeerAuthChannel(target_, 0));
    if (!stream) return nullptr;
    EXPECT_TRUE(SendText(stream.get(), "hello"));
    EXPECT_EQ(ReceiveText(stream.get(), 5), "world");
    EXPECT_TRUE(incoming_.WaitForCount(before + 1));
    return stream;
  }

  // After an authentication: B's hub, then A's; false (nothing held) when either
  // is missing.
  bool OpenBothHubs(QVStreamHub** host, QVStreamHub** client) {
    unsigned opened = 0;
    *host = b_->domain.OpenHostChannels(kAskedTypes, &opened, 0);
    if (*host == nullptr) return false;
    *client = a_->domain.SetupChannels(kAskedTypes, &opened);
    if (*client != nullptr) return true;
    (*host)->Release();
    return false;
  }

  IncomingStreams incoming_;
  QVJingleDomainOptions options_;
  std::unique_ptr<Player> a_;
  std::unique_ptr<Player> b_;
  BelongingsRecord target_;
  int threads_ = 0;
  std::set<uint16_t> ports_;
};

TEST_F(PeerServiceTest, TheClientReachesTheHostAndBothHubsCarryBytesUntilTheRelease) {
  LogCapture log(talk_base::LS_INFO);
  std::unique_ptr<QVStream> auth = Authenticate();
  ASSERT_NE(auth, nullptr);
  EXPECT_TRUE(log.Contains("execGetPeerAuthChannel: Target MediaSession ID:0x"));
  // The stream was the channel itself, once, from B's domain; more bytes raise no
  // second stream.
  EXPECT_EQ(incoming_.domains(), std::vector<QVLiveDomain*>{&b_->domain});
  ASSERT_TRUE(SendText(auth.get(), "more"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(incoming_.count(), 1u);

  unsigned host_opened = 0;
  QVStreamHub* host = b_->domain.OpenHostChannels(kAskedTypes, &host_opened, 77);
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host_opened, kServedTypes);
  EXPECT_EQ(b_->domain.NextSerial(), 0u);
  // The incoming stream was the hub's control channel itself.
  auto* host_hub = dynamic_cast<qvjingle::QVJingleStreamHub*>(host);
  ASSERT_NE(host_hub, nullptr);
  qvjingle::QVJingleBaseChannel* control = host_hub->GetChannel(qvjingle::QVJingleStreamHub::kKeyControl);
  EXPECT_EQ(incoming_.streams(), std::vector<QVStream*>{control});
  if (control != nullptr) control->Release();
  unsigned client_opened = 0;
  QVStreamHub* client = a_->domain.SetupChannels(kAskedTypes, &client_opened);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client_opened, kServedTypes);
  EXPECT_EQ(client->GetStream(0x1), nullptr);
  EXPECT_EQ(client->GetStream(0x10), nullptr);

  // The control channel carries on from the authentication (its "more" is first).
  QVStream* control_b = host->GetStream(0x800);
  ASSERT_NE(control_b, nullptr);
  EXPECT_EQ(ReceiveText(control_b, 4), "more");
  QVStream* data_a = client->GetStream(0x4);
  ASSERT_NE(data_a, nullptr);
  const std::vector<char> pattern = qvtest::PatternBytes(3, 3000);
  const std::string bytes(pattern.begin(), pattern.end());
  ASSERT_TRUE(SendText(data_a, bytes));
  EXPECT_EQ(ReceiveText(control_b, bytes.size()), bytes);
  ASSERT_TRUE(SendText(control_b, bytes));
  EXPECT_EQ(ReceiveText(data_a, bytes.size()), bytes);
  // Remote video: a frame each way.
  ExpectFramesBothWays(client->GetStream(0x80), host->GetStream(0x80));

  // The host releases its hub: its media session ends, and so do the client's
  // channels.
  QVStream* control_a = client->GetStream(0x4);
  host->Release();
  EXPECT_TRUE(qvtest::WaitUntil([&] { return control_a->GetState() == talk_base::SS_CLOSED; }));
  EXPECT_EQ(ReceiveText(control_a, 1, 1), "<failed>");
  client->Release();
  auth.reset();
  EXPECT_EQ(a_->domain.CurrentMediaSessionId(), 0u);
  EXPECT_TRUE(qvtest::WaitUntil([&] { return a_->service()->CurrentSessionId() == 0; }));
  EXPECT_TRUE(qvtest::WaitUntil([&] { return b_->service()->CurrentSessionId() == 0; }));

  // Nothing is left occupied: the next log-in goes through.
  auth = Authenticate();
  ASSERT_NE(auth, nullptr);
  EXPECT_EQ(incoming_.received(), (std::vector<std::string>{"hello", "hello"}));
}

TEST_F(PeerServiceTest, SessionsGoOnlyToPlayersOfTheOwnAccount) {
  LogCapture log(talk_base::LS_WARNING);
  for (const std::string& jid : {std::string("bob@example.test/brastovel"), Alice().Jid() + "/other",
                                 Alice().Jid(), std::string("")}) {
    BelongingsRecord record = target_;
    record.jid = jid;
    EXPECT_EQ(a_->domain.GetPeerAuthChannel(record, 0), nullptr) << jid;
    EXPECT_EQ(a_->domain.CurrentMediaSessionId(), 0u) << jid;
  }
  EXPECT_TRUE(log.Contains("is no player of this account; refused"));
  // Its own client: a session is started (the resource matches) but never to itself.
  BelongingsRecord self = target_;
  self.jid = Alice().Jid() + "/brastovel";
  EXPECT_EQ(a_->domain.GetPeerAuthChannel(self, 0), nullptr);
  EXPECT_EQ(incoming_.count(), 0u);
}

TEST_F(PeerServiceTest, StartSessionAnswersTheIdThenZeroAndStartStopFollowTheSignOn) {
  QVJinglePeerService* service = a_->service();
  ASSERT_TRUE(service->IsSignedOn());
  // Signed on already: Start posts nothing, the machinery stays.
  EXPECT_TRUE(service->Start());
  const uint32_t id = service->StartSession(target_.jid, false, 3);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(service->StartSession(target_.jid, false, 3), 0u);
  EXPECT_EQ(service->CurrentSessionId(), id);
  service->CloseSession(id);
  EXPECT_EQ(service->CurrentSessionId(), 0u);
  // An unknown id: nothing.
  service->CloseSession(id + 1);
  EXPECT_EQ(service->GetSessionHub(id, 100), nullptr);

  // Stop signs off (no session can start), Start signs on again.
  service->Stop();
  EXPECT_TRUE(qvtest::WaitUntil([&] { return !service->IsSignedOn(); }));
  EXPECT_EQ(service->StartSession(target_.jid, false, 3), 0u);
  service->Stop();
  EXPECT_TRUE(service->Start());
  EXPECT_TRUE(qvtest::WaitUntil([&] { return service->IsSignedOn(); }));
  ASSERT_NE(Authenticate(), nullptr);
}

TEST_F(PeerServiceTest, TheLongSetupAnswersMinusOneAndLeavesNothing) {
  std::unique_ptr<QVStream> auth = Authenticate();
  ASSERT_NE(auth, nullptr);
  unsigned opened = 99;
  int error = 0;
  EXPECT_EQ(a_->domain.SetupChannels(5000, kAskedTypes, &opened, 7, &error), nullptr);
  EXPECT_EQ(opened, 0u);
  EXPECT_EQ(error, -1);
  EXPECT_EQ(a_->domain.CurrentMediaSessionId(), 0u);
  EXPECT_EQ(a_->service()->CurrentSessionId(), 0u);
  // The media session it would have served is gone on both sides.
  EXPECT_TRUE(qvtest::WaitUntil([&] { return auth->GetState() == talk_base::SS_CLOSED; }));
  EXPECT_TRUE(qvtest::WaitUntil([&] { return b_->service()->CurrentSessionId() == 0; }));
  EXPECT_EQ(a_->domain.SetupChannels(kAskedTypes, &opened), nullptr);
  EXPECT_EQ(opened, 0u);
  EXPECT_EQ(a_->domain.OpenHostChannels(kAskedTypes), nullptr);
}

TEST_F(PeerServiceTest, ARefusedLogInLeavesNeitherSideOccupied) {
  // The host never takes the hub (as after a refused password); the client tries
  // again without asking for its channels.
  std::unique_ptr<QVStream> auth = Authenticate();
  ASSERT_NE(auth, nullptr);
  auth.reset();
  auth = Authenticate();
  ASSERT_NE(auth, nullptr);
  QVStreamHub* host = nullptr;
  QVStreamHub* client = nullptr;
  ASSERT_TRUE(OpenBothHubs(&host, &client));
  client->Release();
  host->Release();
}

// B ends a received media session whose hub nobody takes within its readiness bound.
TEST(PeerServiceHostTest, AnIncomingSessionNobodyTakesIsEndedAtTheReadinessBound) {
  QV_REQUIRE_PROSODY(server);
  QVJingleDomainOptions quick = qvtest::JingleTestOptions(server->Options());
  quick.channelsReadyTimeoutMs = 1500;
  IncomingStreams incoming;
  Player a(qvtest::JingleTestOptions(server->Options()));
  ASSERT_TRUE(a.LogIn());
  Player b(quick);
  ASSERT_TRUE(b.LogIn());
  incoming.Listen(b.service());
  BelongingsRecord target;
  target.jid = Alice().Jid() + "/brastovel#1";
  incoming.Script("x", "");
  std::unique_ptr<QVStream> auth(a.domain.GetPeerAuthChannel(target, 0));
  ASSERT_NE(auth, nullptr);
  ASSERT_TRUE(SendText(auth.get(), "x"));
  ASSERT_TRUE(incoming.WaitForCount(1));
  const qvtest::Stopwatch watch;
  EXPECT_TRUE(qvtest::WaitUntil([&] { return auth->GetState() == talk_base::SS_CLOSED; }));
  EXPECT_LT(watch.ElapsedMs(), kLongWaitMs);
  EXPECT_TRUE(qvtest::WaitUntil([&] { return b.service()->CurrentSessionId() == 0; }));
  // B is free for the next client.
  auth.reset(a.domain.GetPeerAuthChannel(target, 0));
  EXPECT_NE(auth, nullptr);
}



// A host whose readiness bound is short, reached by a client player and by a raw
// gloox client of the account.
class HostileClientTest : public testing::Test {
 protected:
  void SetUp() override {
    QV_REQUIRE_PROSODY(server);
    threads_ = SessionThreadCount();
    ports_ = OwnUdpPorts();
    QVJingleDomainOptions quick = qvtest::JingleTestOptions(server->Options());
    quick.channelsReadyTimeoutMs = 2000;
    a_ = std::make_unique<Player>(qvtest::JingleTestOptions(server->Options()));
    ASSERT_TRUE(a_->LogIn());
    b_ = std::make_unique<Player>(quick);
    ASSERT_TRUE(b_->LogIn());
    target_.jid = Alice().Jid() + "/brastovel#1";
    broker_.SetTimeouts(1000, 1500);
    broker_.AddDomain(&b_->domain);
    broker_.StartListen();
  }
  void TearDown() override {
    broker_.StopListen();
    if (b_) broker_.RemoveDomain(&b_->domain);
    b_.reset();
    a_.reset();
    EXPECT_TRUE(qvtest::WaitUntil([&] { return SessionThreadCount() == threads_; }));
    EXPECT_TRUE(qvtest::WaitUntil([&] { return OwnUdpPorts() == ports_; }));
  }
  bool HostIsFree() {
    return qvtest::WaitUntil([&] { return b_->service()->CurrentSessionId() == 0; });
  }

  QVBroker broker_;
  std::unique_ptr<Player> a_;
  std::unique_ptr<Player> b_;
  BelongingsRecord target_;
  int threads_ = 0;
  std::set<uint16_t> ports_;
};

TEST_F(HostileClientTest, SilentTrickledAndAbandonedAuthenticationsEndWithinTheBounds) {
  const struct {
    const char* name;
    std::string sent;   // what the client writes, a byte at a time every 300 ms
    bool end_session;   // then the client ends its session
  } cases[] = {
      {"never sends", "", false},
      {"trickles a header", std::string("\x00\x00\x00\x01\x00\x02\x00", 7), false},
      {"ends in the middle", std::string("\x00\x00\x00", 3), true},
  };
  for (const auto& c : cases) {
    std::unique_ptr<QVStream> auth(a_->domain.GetPeerAuthChannel(target_, 0));
    ASSERT_NE(auth, nullptr) << c.name;
    const qvtest::Stopwatch watch;
    for (char byte : c.sent) {
      if (auth->GetState() == talk_base::SS_CLOSED) break;
      SendText(auth.get(), std::string(1, byte));
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    if (c.end_session) {
      unsigned opened = 0;
      int error = 0;
      // The long set-up ends the client's media session.
      EXPECT_EQ(a_->domain.SetupChannels(0, 0x4, &opened, 0, &error), nullptr);
    }
    // Whatever the client did, the host ends the session within its bounds.
    EXPECT_TRUE(qvtest::WaitUntil([&] { return auth->GetState() == talk_base::SS_CLOSED; }, kLongWaitMs)) << c.name;
    EXPECT_LT(watch.ElapsedMs(), kLongWaitMs) << c.name;
    EXPECT_TRUE(HostIsFree()) << c.name;
  }
}

TEST_F(HostileClientTest, AnRtpSessionIsAcceptedRaisesNoStreamAndTheSignallingThreadStaysFree) {
  IncomingStreams incoming;
  incoming.Listen(b_->service());
  jingletest::TerminateRecorder terminates;
  jingletest::XmppTestClient raw(jingletest::SharedProsody()->Options(), Alice(), "brastovelRaw");
  ASSERT_TRUE(jingletest::ConnectRawClient(&raw, &terminates));
  const std::string content = jingletest::RawContent("audio", "audio", jingletest::RawCandidate());
  ASSERT_TRUE(jingletest::SendRawInitiate(&raw, raw.Jid(), target_.jid, "rtp-1", content));
  ASSERT_TRUE(qvtest::WaitUntil([&] { return b_->service()->CurrentSessionId() != 0; }));

  // Its channels never get ready: the host-side look-up waits on this thread, not
  // on the signalling thread, which goes on answering.
  std::atomic<bool> returned{false};
  QVStreamHub* hub = reinterpret_cast<QVStreamHub*>(1);
  std::thread host([&] {
    unsigned opened = 0;
    hub = b_->domain.OpenHostChannels(0x2, &opened, 0);
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const qvtest::Stopwatch watch;
  EXPECT_EQ(b_->domain.SendOwnPresence(), QVJingleDomain::kPresenceSent);
  EXPECT_LT(watch.ElapsedMs(), 1000);
  EXPECT_FALSE(returned.load());
  host.join();
  EXPECT_EQ(hub, nullptr);
  // Never ready: ended, and no stream was raised.
  EXPECT_EQ(terminates.WaitFor("rtp-1"), "success|");
  EXPECT_TRUE(HostIsFree());
  EXPECT_EQ(incoming.count(), 0u);
}

TEST_F(HostileClientTest, TheAuthenticationChannelWaitsNoLongerThanItsMilliseconds) {
  // A client of the account that takes the initiate and never answers it.
  jingletest::TerminateRecorder terminates;
  jingletest::XmppTestClient raw(jingletest::SharedProsody()->Options(), Alice(), "brastovelSilent");
  ASSERT_TRUE(jingletest::ConnectRawClient(&raw, &terminates));
  BelongingsRecord silent = target_;
  silent.jid = raw.Jid();
  const qvtest::Stopwatch watch;
  EXPECT_EQ(a_->domain.GetPeerAuthChannel(silent, 700), nullptr);
  EXPECT_GE(watch.ElapsedMs(), 650);
  EXPECT_LT(watch.ElapsedMs(), 3000);
  // The session it started is over: ended towards the peer, nothing current.
  const std::string sid = terminates.WaitForInitiate(0);
  ASSERT_FALSE(sid.empty());
  EXPECT_FALSE(terminates.WaitFor(sid).empty());
  EXPECT_EQ(a_->domain.CurrentMediaSessionId(), 0u);
  EXPECT_EQ(a_->service()->CurrentSessionId(), 0u);
}

enum class SessionEnd { kHostLogsOut, kClientLogsOut, kServerKilled };

class SessionEndTest : public PeerServiceTest, public testing::WithParamInterface<SessionEnd> {
 protected:
  void SetUp() override {
    if (!ProsodyServer::IsInstalled()) GTEST_SKIP() << "prosody is not installed";
    if (GetParam() == SessionEnd::kServerKilled) {
      own_ = std::make_unique<ProsodyServer>();
      ASSERT_TRUE(own_->Start());
      StartPlayers(own_.get(), qvtest::JingleTestOptions(own_->Options()));
    } else {
      PeerServiceTest::SetUp();
    }
  }
  void TearDown() override {
    PeerServiceTest::TearDown();
    own_.reset();
  }
  std::unique_ptr<ProsodyServer> own_;
};

TEST_P(SessionEndTest, EndsTheSessionOnBothSidesAndHeldHubsAnswerClosedUntilReleased) {
  std::unique_ptr<QVStream> auth = Authenticate();
  ASSERT_NE(auth, nullptr);
  QVStreamHub* host = nullptr;
  QVStreamHub* client = nullptr;
  ASSERT_TRUE(OpenBothHubs(&host, &client));
  QVStream* at_a = client->GetStream(0x4);
  QVStream* at_b = host->GetStream(0x4);
  ASSERT_TRUE(at_a && at_b);
  // A reader blocked on each side returns once the session ends.
  std::atomic<int> returned{0};
  std::thread reader_a([&] {
    ReceiveText(at_a, 1, 60);
    ++returned;
  });
  std::thread reader_b([&] {
    ReceiveText(at_b, 1, 60);
    ++returned;
  });

  switch (GetParam()) {
    case SessionEnd::kHostLogsOut:
      EXPECT_TRUE(b_->domain.Logout());
      break;
    case SessionEnd::kClientLogsOut:
      EXPECT_TRUE(a_->domain.Logout());
      break;
    case SessionEnd::kServerKilled:
      own_->Kill();
      break;
  }
  const qvtest::Stopwatch watch;
  EXPECT_TRUE(qvtest::WaitUntil([&] { return returned.load() == 2; }, 2 * kLongWaitMs));
  reader_a.join();
  reader_b.join();
  EXPECT_LT(watch.ElapsedMs(), 2 * kLongWaitMs);
  // Both media sessions end (the readers may have returned on the peer's close).
  EXPECT_TRUE(qvtest::WaitUntil([&] { return at_a->GetState() == talk_base::SS_CLOSED; }));
  EXPECT_TRUE(qvtest::WaitUntil([&] { return at_b->GetState() == talk_base::SS_CLOSED; }));
  if (GetParam() == SessionEnd::kServerKilled) {
    for (Player* player : {a_.get(), b_.get()}) {
      EXPECT_TRUE(qvtest::WaitUntil([&] {
        const std::vector<int> states = player->states.States();
        return !states.empty() && states.back() == kQVDomainLoggedOut;
      }));
    }
  }
  // Held after the end: harmless to release, whoever is logged out.
  client->Release();
  host->Release();
  auth.reset();
  a_->domain.Logout();
  b_->domain.Logout();
  EXPECT_TRUE(qvtest::WaitUntil([&] { return SessionThreadCount() == threads_; }));
}

INSTANTIATE_TEST_SUITE_P(Ends, SessionEndTest,
                         testing::Values(SessionEnd::kHostLogsOut, SessionEnd::kClientLogsOut,
                                         SessionEnd::kServerKilled),
                         [](const testing::TestParamInfo<SessionEnd>& info) {
                           switch (info.param) {
                             case SessionEnd::kHostLogsOut:
                               return std::string("HostLogsOut");
                             case SessionEnd::kClientLogsOut:
                               return std::string("ClientLogsOut");
                             case SessionEnd::kServerKilled:
                               return std::string("ServerKilled");
                           }
                           return std::string();
                         });

}  // namespace
}  // namespace peerservicetest
