// The Jingle domain's log-in, log-out and states against a real Prosody on
// loopback (verified TLS), and against servers that never answer.
#include "jingle/QVJingleDomain.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "base/Event.h"
#include "core/FacilityRegistry.h"
#include "domain/BelongingsRecord.h"
#include "domain/QVPeerReception.h"
#include "domain/QVPeerTracer.h"
#include "jingle/JingleDomainFactory.h"
#include "jingle/JingleTestSupport.h"
#include "support/jingle/JingleTestOptions.h"
#include "support/jingle/ProsodyFixture.h"
#include "support/kit/KitTime.h"
#include "support/kit/LoopbackListener.h"
#include "support/kit/ScopedPlayerBulletinBoard.h"

namespace jingletest {
namespace {

// A listener on 127.0.0.1 whose accept queue is full: a further connect never
// completes (the kernel drops its SYNs).
class FullBacklogListener {
 public:
  // Any failing socket call returns early with full_ still false and port_ still 0, so a caller
  // must check IsFull() before it uses Port().
  FullBacklogListener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(addr);
    // The port in addr is 0, so bind takes a free one of the kernel's choosing. getsockname writes
    // it back into addr, which the fillers below then connect to.
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(fd_, 0) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
      return;
    }
    port_ = ntohs(addr.sin_port);
    // Fill the queue until a connect stays pending.
    for (int i = 0; i < 8 && !full_; ++i) {
      // Non-blocking, so connect returns at once and the poll below decides whether the handshake
      // finished.
      const int filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      connect(filler, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
      fillers_.push_back(filler);
      pollfd done{filler, POLLOUT, 0};
      // poll answers 0 only when 200 ms pass with the connect still pending, which is the sign of
      // a full queue. A connect that completes makes the socket writable, poll answers 1 and the
      // loop tries another. If the first filler completes and the second hangs, the loop stops
      // with two of its eight tries used.
      full_ = poll(&done, 1, 200) == 0;
    }
  }
  ~FullBacklogListener() {
    for (int filler : fillers_) close(filler);
    if (fd_ >= 0) close(fd_);
  }
  bool IsFull() const { return full_; }
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  bool full_ = false;
  // Held open until the destructor, so the queue stays as the constructor left it; nothing accepts
  // these connections.
  std::vector<int> fillers_;
};

// What a case logs in as, each value but kAlice changing one part of Alice's credentials: kNoNode
// sends the bare domain as the JID, kWrongPassword puts a prefix before her password,
// kMisnamedHost keeps her node and swaps the domain.
enum class Account { kAlice, kNoNode, kWrongPassword, kMisnamedHost };

enum class Server {
  kShared,         // the process's Prosody
  kOwnKilled,      // a Prosody of the test's own, killed once logged in
  kOwnFrozen,      // a Prosody of the test's own, stopped (SIGSTOP) once logged in
  kSilent,         // accepts TCP and never says a word
  kFullBacklog,    // never completes the TCP connect
};

// One session and the exact run of states it must emit. The second entry of states also steers the
// test: only when it is kQVDomainLoggedIn does the test pause there to log out, kill or freeze the
// server, so a row for those actions needs it.
struct StatesCase {
  const char* name;
  Account account;
  Server server;
  bool trustOtherCa;        // trust only a CA that did not issue the server's certificate
  bool logoutWhenLoggedIn;  // Logout once state 1 arrives
  std::vector<int> states;
  const char* logged;       // must appear in the log (null: nothing asked)
};

// Names each case in the test's identifier; gtest accepts only unique names of letters, digits and
// underscores here.
std::string PrintCase(const testing::TestParamInfo<StatesCase>& info) { return info.param.name; }

class DomainStatesTest : public testing::TestWithParam<StatesCase> {};

// Picks the server and credentials of the row, logs in, disturbs the session once it is up if the
// row asks for it, then compares the whole run of states. A last log-in on the same domain checks
// that the ended session left it usable.
TEST_P(DomainStatesTest, EmitsTheStatesOfItsSession) {
  const StatesCase& c = GetParam();
  if (!ProsodyServer::IsInstalled()) GTEST_SKIP() << "prosody is not installed";
  LogCapture log(talk_base::LS_WARNING);

  // The servers are declared before the domain and so destroyed after it, which keeps them in
  // place while the domain's destructor runs.
  std::unique_ptr<ProsodyServer> own;
  qvtest::LoopbackListener silent;
  FullBacklogListener backlog;
  QVJingleXmppOptions options;
  if (c.server == Server::kShared) {
    ProsodyServer* shared = SharedProsody();
    ASSERT_NE(shared, nullptr);
    options = shared->Options();
  } else if (c.server == Server::kOwnKilled || c.server == Server::kOwnFrozen) {
    own = std::make_unique<ProsodyServer>();
    ASSERT_TRUE(own->Start());
    options = own->Options();
    // Short keep-alive times, so that a server which stops answering is noticed within the wait
    // below.
    options.keepAliveIntervalMs = 300;
    options.keepAliveReplyMs = 500;
  } else {
    ASSERT_TRUE(silent.IsListening());
    ASSERT_TRUE(backlog.IsFull());
    options.serverHost = "127.0.0.1";
    options.serverPort = c.server == Server::kSilent ? silent.Port() : backlog.Port();
    options.loginDeadlineMs = 1000;
    // The test CA, not the machine's bundle, which also takes seconds to load under
    // ThreadSanitizer on a loaded machine, before the log-in deadline is armed.
    ProsodyServer* shared = SharedProsody();
    ASSERT_NE(shared, nullptr);
    options.caFiles = {shared->Certificates().caFile};
  }
  if (c.trustOtherCa) {
    // Has to follow the branches above: they assign options or its caFiles, and would overwrite
    // this choice.
    options.caFiles = {SharedProsody()->Certificates().otherCaFile};
  }
  std::string user = Alice().Jid();
  std::string password = Alice().password;
  if (c.account == Account::kNoNode) user = kTestDomain;
  if (c.account == Account::kWrongPassword) password = "not-" + password;
  if (c.account == Account::kMisnamedHost) user = Alice().node + "@" + kMisnamedDomain;

  // Declared before the domain so that it outlives it: a domain destroyed while logged in still
  // emits states.
  StateRecorder recorder;

  QVJingleDomain domain(qvtest::JingleTestOptions(options));

  recorder.Listen(&domain);
  ASSERT_TRUE(domain.Login(user, password));
  qvtest::Stopwatch watch;
  // A row such as {2, 1, 5, 3, 0} stops here until the log-in is through; {2, 4, 3, 0} goes
  // straight to the final wait.
  if (c.states.size() >= 2 && c.states[1] == kQVDomainLoggedIn) {
    ASSERT_TRUE(recorder.WaitForCount(2, qvtest::kLongWaitMs + options.loginDeadlineMs));
    ASSERT_EQ(recorder.States()[1], kQVDomainLoggedIn);
    if (c.logoutWhenLoggedIn) {
      EXPECT_TRUE(domain.Logout());
    }
    if (c.server == Server::kOwnKilled) own->Kill();
    if (c.server == Server::kOwnFrozen) own->Freeze();
  }
  EXPECT_TRUE(recorder.WaitForCount(c.states.size(), qvtest::kLongWaitMs + options.loginDeadlineMs));
  if (c.server == Server::kSilent || c.server == Server::kFullBacklog) {
    // The stopwatch started after Login returned, when the deadline could already be running, so
    // 50 ms of slack is given: with a deadline of 1000 ms, 950 is enough. An earlier end would
    // mean that something other than the deadline closed the session.
    EXPECT_GE(watch.ElapsedMs(), options.loginDeadlineMs - 50);
  }
  // A stopped process handles no ordinary signal until it is continued, so it is woken before the
  // fixture is torn down.
  if (own != nullptr) own->Thaw();
  EXPECT_EQ(recorder.States(), c.states);
  EXPECT_FALSE(recorder.Overlapped());
  if (c.logged != nullptr) {
    EXPECT_TRUE(log.Contains(c.logged)) << c.logged;
  }
  // Holds for every row: a cut connection or a refusal must not be reported as malformed XML.
  EXPECT_FALSE(log.Contains("ERROR_XMPP_XML"));

  // Whatever ended the session, the domain takes a new log-in.
  const size_t before = recorder.States().size();
  // A JID without a node fails as in the EmptyNode row, with {2, 4}, so the same answer is
  // expected even where the server has been killed. After a session of four states, before is 4
  // and the failure sits at index 5.
  EXPECT_TRUE(domain.Login(kTestDomain, "x"));
  ASSERT_TRUE(recorder.WaitForCount(before + 2, qvtest::kLongWaitMs));
  EXPECT_EQ(recorder.States()[before + 1], kQVDomainLoginFailed);
}

// The runs differ by cause. Refused credentials give 4, a timeout gives 5, and a refused
// certificate goes from 2 straight to 3 and 0. EmptyNode ends at 4 with no 3 and 0 after it.
INSTANTIATE_TEST_SUITE_P(
    Sessions, DomainStatesTest,
    testing::Values(
        StatesCase{"ValidLogInAndLogOut", Account::kAlice, Server::kShared, false, true,
                   {2, 1, 3, 0}, nullptr},
        StatesCase{"EmptyNode", Account::kNoNode, Server::kShared, false, false, {2, 4},
                   "execLogin: gTalk login error - Account invalid"},
        StatesCase{"WrongPassword", Account::kWrongPassword, Server::kShared, false, false,
                   {2, 4, 3, 0},
                   "OnXmppStateChange:XMPP Related Error Happened(ERROR_XMPP_UNAUTHORIZED)."},
        StatesCase{"ServerKilledMidSession", Account::kAlice, Server::kOwnKilled, false, false,
                   {2, 1, 3, 0}, nullptr},
        StatesCase{"CertificateOfAnotherCa", Account::kAlice, Server::kShared, true, false,
                   {2, 3, 0}, "OnXmppStateChange:XMPP Related Error Happened(ERROR_XMPP_TLS)."},
        StatesCase{"CertificateForAnotherName", Account::kMisnamedHost, Server::kShared, false,
                   false, {2, 3, 0}, "is refused (status 0x20)"},
        StatesCase{"SilentServer", Account::kAlice, Server::kSilent, false, false, {2, 5, 3, 0},
                   "OnXmppStateChange:XMPP Related Error Happened(ERROR_XMPP_NETWORK_TIMEOUT)."},
        StatesCase{"ConnectNeverCompletes", Account::kAlice, Server::kFullBacklog, false, false,
                   {2, 5, 3, 0},
                   "OnXmppStateChange:XMPP Related Error Happened(ERROR_XMPP_NETWORK_TIMEOUT)."},
        StatesCase{"KeepAliveUnanswered", Account::kAlice, Server::kOwnFrozen, false, false,
                   {2, 1, 5, 3, 0},
                   "OnXmppStateChange:XMPP Related Error Happened(ERROR_XMPP_NETWORK_TIMEOUT)."}),
    PrintCase);

TEST(JingleDomainTest, LogoutBeforeLoginAnswersTrueAndEmitsNothing) {
  StateRecorder recorder;
  QVJingleDomain domain;
  recorder.Listen(&domain);
  EXPECT_TRUE(domain.Logout());
  EXPECT_TRUE(domain.Logout());
  EXPECT_TRUE(recorder.States().empty());
}

// The log-in is refused both while the first is running and once it has succeeded, the second time
// even for another account. The final comparison shows that a refused call adds no state.
TEST(JingleDomainTest, SecondLoginWhileTheFirstRunsIsRefused) {
  QV_REQUIRE_PROSODY(server);
  LogCapture log(talk_base::LS_INFO);
  StateRecorder recorder;
  QVJingleDomain domain(qvtest::JingleTestOptions(server->Options()));
  recorder.Listen(&domain);
  ASSERT_TRUE(domain.Login(Alice().Jid(), Alice().password));
  EXPECT_FALSE(domain.Login(Alice().Jid(), Alice().password));
  EXPECT_TRUE(log.Contains("Login: Jingle Domain - Being login"));
  ASSERT_TRUE(recorder.WaitForCount(2, LoginWaitMs(domain)));
  EXPECT_FALSE(domain.Login(Bob().Jid(), Bob().password));
  EXPECT_TRUE(domain.Logout());
  EXPECT_EQ(recorder.States(), (std::vector<int>{2, 1, 3, 0}));
}

TEST(JingleDomainTest, ALogoutDuringTheLogInEndsItWithNothingAfterItsThree) {
  QV_REQUIRE_PROSODY(server);
  for (int round = 0; round < 5; ++round) {
    StateRecorder recorder;
    QVJingleDomain domain(qvtest::JingleTestOptions(server->Options()));
    recorder.Listen(&domain);
    ASSERT_TRUE(domain.Login(Alice().Jid(), Alice().password));
    EXPECT_TRUE(domain.Logout());
    // Read without waiting, because Logout must have emitted its 3 and 0 by the time it returns.
    const std::vector<int> states = recorder.States();
    // The stream may have opened just before the log-out, never after its 3.
    if (states.size() == 4) {
      EXPECT_EQ(states, (std::vector<int>{2, 1, 3, 0}));
    } else {
      EXPECT_EQ(states, (std::vector<int>{2, 3, 0}));
    }
    EXPECT_FALSE(recorder.Overlapped());
  }
}

// Holds the signalling thread inside a tracer report until released.
class BlockingReportSlot : public sigslot::has_slots<> {
 public:
  // Runs on the thread that emits the report. It signals its arrival before it blocks, and the
  // wait has a limit, so a test that fails before Release() does not hang that thread for good.
  void OnReport(QVLiveDomain*, int, BelongingsRecord&) {
    entered_.Set();
    released_.Wait(qvtest::kLongWaitMs);
  }
  bool WaitEntered() { return entered_.Wait(qvtest::kLongWaitMs); }
  void Release() { released_.Set(); }

 private:
  // Both events are manual-reset and start unset. Once released_ is set it stays set, so later
  // reports pass through without blocking.
  talk_base::Event entered_{true, false};
  talk_base::Event released_{true, false};
};

// With the signalling thread held in the slot, the first Logout gives up after signallingJoinMs
// and answers false, with 5 where 0 would stand. The domain then refuses log-ins until a second
// Logout, made after the release, finishes the job and adds only the 0.
TEST(JingleDomainTest, LogoutWaitsForTheSignallingThreadOnlyItsBound) {
  QV_REQUIRE_PROSODY(server);
  qvtest::ScopedPlayerBulletinBoard board;
  QVJingleXmppOptions options = server->Options();
  options.signallingJoinMs = 300;
  BlockingReportSlot slot;
  StateRecorder recorder;
  QVJingleDomain domain(qvtest::JingleTestOptions(options));
  recorder.Listen(&domain);
  ASSERT_TRUE(domain.Login(Alice().Jid(), Alice().password));
  ASSERT_TRUE(recorder.WaitForCount(2, LoginWaitMs(domain)));
  ASSERT_EQ(domain.SendOwnPresence(), QVJingleDomain::kPresenceSent);
  QVPeerTracer* tracer = domain.GetPeerTracer(kQVTracerBroadcast);
  // Connected before the other player logs in, or its presence could pass before the slot is
  // listening. The slot is bound by reference and is declared ahead of the domain, so it outlives
  // the thread that calls it.
  tracer->SignalStatusReport.connect(sigc::mem_fun(slot, &BlockingReportSlot::OnReport));
  tracer->Start();

  // Another player's presence holds the signalling thread in the slot.
  TestPlayer other(server->Options());
  ASSERT_TRUE(other.LogIn(true));
  ASSERT_TRUE(slot.WaitEntered());

  qvtest::Stopwatch watch;
  EXPECT_FALSE(domain.Logout());
  // The 5 ms allow for timer rounding: with a bound of 300 ms, anything from 295 passes.
  EXPECT_GE(watch.ElapsedMs(), options.signallingJoinMs - 5);
  EXPECT_EQ(recorder.States(), (std::vector<int>{2, 1, 3, 5}));
  EXPECT_FALSE(domain.Login(Alice().Jid(), Alice().password));  // still logging out

  slot.Release();
  EXPECT_TRUE(domain.Logout());
  EXPECT_EQ(recorder.States(), (std::vector<int>{2, 1, 3, 5, 0}));
  EXPECT_TRUE(other.domain.Logout());
}

TEST(JingleDomainTest, NeitherThePasswordNorTheXmlIsLogged) {
  QV_REQUIRE_PROSODY(server);
  // The most verbose level, so that even messages marked sensitive are captured and searched.
  LogCapture log(talk_base::LS_SENSITIVE);
  for (const std::string& password : {Alice().password, std::string("wrong-Secret-9")}) {
    StateRecorder recorder;
    QVJingleDomain domain(qvtest::JingleTestOptions(server->Options()));
    recorder.Listen(&domain);
    ASSERT_TRUE(domain.Login(Alice().Jid(), password));
    ASSERT_TRUE(recorder.WaitForCount(2, LoginWaitMs(domain)));
    // The answer is not checked: after the wrong password the session may already be ending by
    // itself. Either way four states arrive, {2, 1, 3, 0} or {2, 4, 3, 0}.
    domain.Logout();
    ASSERT_TRUE(recorder.WaitForCount(4, qvtest::kLongWaitMs));
    EXPECT_FALSE(log.Contains(password));
  }
  EXPECT_FALSE(log.Contains("<auth"));
  EXPECT_FALSE(log.Contains("<stream:stream"));
}

TEST(JingleDomainTest, DestroyingALoggedInDomainLogsItOut) {
  QV_REQUIRE_PROSODY(server);
  StateRecorder recorder;
  {
    QVJingleDomain domain(qvtest::JingleTestOptions(server->Options()));
    recorder.Listen(&domain);
    ASSERT_TRUE(domain.Login(Alice().Jid(), Alice().password));
    ASSERT_TRUE(recorder.WaitForCount(2, LoginWaitMs(domain)));
  }
  // No wait is needed after the inner scope: the destructor has to complete the log-out before it
  // returns.
  EXPECT_EQ(recorder.States(), (std::vector<int>{2, 1, 3, 0}));
}

TEST(JingleDomainTest, SendsItsPresenceOnlyWhileLoggedIn) {
  QV_REQUIRE_PROSODY(server);
  StateRecorder recorder;
  QVJingleDomain domain(qvtest::JingleTestOptions(server->Options()));
  recorder.Listen(&domain);
  EXPECT_EQ(domain.SendOwnPresence(), QVJingleDomain::kPresenceBadState);
  ASSERT_TRUE(domain.Login(Alice().Jid(), Alice().password));
  ASSERT_TRUE(recorder.WaitForCount(2, LoginWaitMs(domain)));
  EXPECT_EQ(domain.SendOwnPresence(), QVJingleDomain::kPresenceSent);
  EXPECT_TRUE(domain.Logout());
  EXPECT_EQ(domain.SendOwnPresence(), QVJingleDomain::kPresenceBadState);
}

TEST(JingleDomainTest, GettersAndNullForms) {
  QVJingleDomain domain;
  EXPECT_EQ(domain.GetName(), "LiveDomain_Jingle");
  QVPeerTracer* tracer = domain.GetPeerTracer(kQVTracerBroadcast);
  ASSERT_NE(tracer, nullptr);
  // The unlisted type 7 gets the broadcast tracer too, while the direct probe type gets null.
  EXPECT_EQ(domain.GetPeerTracer(7), tracer);
  EXPECT_EQ(domain.GetPeerTracer(kQVTracerDirectProbe), nullptr);
  EXPECT_FALSE(tracer->Init());
  EXPECT_TRUE(tracer->Start());  // logged out: nothing to post to
  tracer->Stop();
  // The one reception, made before any log-in and kept.
  QVPeerReception* reception = domain.GetPeerReception();
  ASSERT_NE(reception, nullptr);
  EXPECT_EQ(domain.GetPeerReception(), reception);
  EXPECT_TRUE(reception->Start());  // logged out: nothing to post to
  reception->Stop();
  EXPECT_EQ(domain.CreateGroup("LiveDomain_Group_Unicast"), nullptr);
  // Starts at a non-zero value so that the 0 checked below shows that the failing call wrote to
  // it.
  unsigned opened = 7;
  EXPECT_EQ(domain.SetupChannels(0xFu, &opened), nullptr);
  EXPECT_EQ(opened, 0u);
  EXPECT_EQ(domain.OpenHostChannels(0xFu), nullptr);
  EXPECT_EQ(domain.GetStatus(), 0);
  EXPECT_EQ(domain.GetLoginState(), 0);
}

TEST(JingleDomainTest, TheRegistryMakesAJingleDomainForItsNameOnly) {
  void* made = DefaultFacilityRegistry()->CreateFacility(kJingleDomainName);
  ASSERT_NE(made, nullptr);
  // A void pointer carries no type, so the cast has to name the type the object was converted
  // from. The unique_ptr takes ownership, and the dynamic_cast below then checks the real class.
  std::unique_ptr<QVLiveDomain> domain(static_cast<QVLiveDomain*>(made));
  EXPECT_NE(dynamic_cast<QVJingleDomain*>(domain.get()), nullptr);
  EXPECT_EQ(domain->GetName(), kJingleDomainName);

  JingleDomainFactory factory;  // a second factory does not take the name twice
  EXPECT_EQ(factory.Create("LiveDomain_Lan"), nullptr);
  EXPECT_EQ(factory.Create(""), nullptr);
}

TEST(JingleDomainTest, InitMakesTheDomainTheCurrentOne) {
  // Kept on the heap so that it can be destroyed while second is still alive. The last Init wins,
  // and the destructor of a domain that is no longer current must leave the pointer to second
  // alone.
  auto first = std::make_unique<QVJingleDomain>();
  EXPECT_TRUE(first->Init());
  EXPECT_EQ(QVJingleDomain::Current(), first.get());
  QVJingleDomain second;
  EXPECT_TRUE(second.Init());
  EXPECT_EQ(QVJingleDomain::Current(), &second);
  first.reset();  // not the current one: nothing changes
  EXPECT_EQ(QVJingleDomain::Current(), &second);
}

}  // namespace
}  // namespace jingletest
