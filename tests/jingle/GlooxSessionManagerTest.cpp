// Jingle sessions over a real Prosody on 127.0.0.1: two clients of one account,
// each with its session manager on its own signalling and worker threads, and a raw
// XMPP client that sends the initiates a hostile peer could.
#include "jingle/GlooxSessionManager.h"

#include <arpa/inet.h>
#include <gloox/client.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gloox/jinglesession.h>
#include <gloox/tag.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "JingleTestUtil.h"
#include "RawInitiate.h"
#include "base/Event.h"
#include "base/Logging.h"
#include "base/Thread.h"
#include "jingle/ContentDescriptions.h"
#include "jingle/JingleWireContents.h"
#include "jingle/SessionClient.h"
#include "jingle/TaskHandler.h"
#include "jingle/XmppSession.h"
#include "support/jingle/ProsodyFixture.h"
#include "support/jingle/XmppTestClient.h"

namespace jingletest {
namespace {

using qvjingle::BaseSession;
using qvtest::kLongWaitMs;

// Log lines of this process, to see why an initiate was refused.
class LogLines : public talk_base::LogSink {
 public:
  // Members are constructed before this body runs, so mutex_ and lines_ exist by the time another
  // thread can log into them.
  LogLines() { talk_base::LogMessage::AddLogSink(this); }
  // The body runs before the members are destroyed, so the sink leaves the list while its mutex
  // and lines still exist.
  ~LogLines() override { talk_base::LogMessage::RemoveLogSink(this); }
  void OnLogMessage(talk_base::LoggingSeverity /*severity*/, std::string_view line) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.emplace_back(line);
  }
  // Counts matching lines since the sink was made, not occurrences: a line that holds |part| twice
  // counts once. It does not wait, so use it only when something else proves that the line has
  // been written.
  int Count(const std::string& part) {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(std::count_if(lines_.begin(), lines_.end(),
                                          [&](const std::string& l) { return l.find(part) != std::string::npos; }));
  }
  // Polls Count(), which takes the lock afresh each time, so logging goes on between the polls.
  // The count is a total: to wait for a second line, pass 2.
  bool WaitFor(const std::string& part, int count = 1) {
    return qvtest::WaitUntil([&] { return Count(part) >= count; });
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// One player's signalling: its XMPP session and session manager on a signalling
// thread of its own, a worker, and a session client that records what happens.
class Endpoint : public qvtest::JingleSignalingHost, public qvjingle::SessionClient, public sigslot::has_slots<> {
 public:
  explicit Endpoint(const QVJingleDomainOptions& options) : JingleSignalingHost(options) {}
  // The manager tells this client of the sessions it destroys: it goes first.
  ~Endpoint() override {
    // Done in the body because OnSessionDestroy() still needs mutex_ and destroyed_, which are
    // gone once the body has ended.
    OnSignaling([this] { manager_.reset(); });
  }

  // An outgoing session to |to| with this system's offer.
  BaseSession* Initiate(const std::string& to) {
    BaseSession* session = nullptr;
    // The result comes back through a captured local, which relies on OnSignaling() returning only
    // after the task has run.
    OnSignaling([&] {
      // The content type must be one that OnSignedOn() registered this client for.
      session = manager_->CreateSession(jid_, qvjingle::kNsControl);
      EXPECT_TRUE(session->Initiate(to, qvjingle::CreateOffer("", false, "chan")));
    });
    return session;
  }

  // The |index|th received session, once it has reached state 2.
  BaseSession* WaitForReceived(size_t index = 0) {
    std::unique_lock<std::mutex> lock(mutex_);
    BaseSession* found = nullptr;
    // Only OnState() notifies, not OnSessionCreate(). That is enough, because a session counts as
    // found only after a state change, and that wakes the wait.
    changed_.wait_for(lock, std::chrono::milliseconds(kLongWaitMs), [&] {
      if (received_.size() <= index) return false;
      const auto& seen = states_[received_[index]];
      // Searches the whole history, not the latest state, so a session that has already moved on
      // is still found.
      if (std::find(seen.begin(), seen.end(), BaseSession::STATE_RECEIVEDINITIATE) == seen.end()) return false;
      found = received_[index];
      return true;
    });
    // Null after a timeout, so callers check it before use.
    return found;
  }
  // True as soon as |state| is anywhere in the session's history, even if the session has left it
  // since. To check the present state, ask the session itself on the signalling thread.
  bool WaitForState(BaseSession* session, BaseSession::State state) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(kLongWaitMs), [&] {
      const auto& seen = states_[session];
      return std::find(seen.begin(), seen.end(), state) != seen.end();
    });
  }
  // Does not wait, and gives an empty string if no reason has come. Wait for the state that goes
  // with the reason first.
  std::string Reason(BaseSession* session) {
    std::lock_guard<std::mutex> lock(mutex_);
    return reasons_[session];
  }
  size_t received_count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_.size();
  }
  size_t destroyed_count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return destroyed_;
  }
  // Asks on the signalling thread, where the manager is used. Not to be called after
  // DropManager(), since it follows manager_.
  size_t SessionCount() {
    size_t count = 0;
    OnSignaling([&] { count = manager_->sessions().size(); });
    return count;
  }
  // Wire sessions are counted apart from SessionCount() and may go later than the sessions, so the
  // tests poll this until it is 0.
  size_t WireSessionCount() {
    size_t count = 0;
    OnSignaling([&] { count = manager_->wire_session_count(); });
    return count;
  }
  // The session manager goes; the client stays signed on.
  void DropManager() {
    // After this, Initiate(), DestroyAll() and the two session counts must not be used on this
    // endpoint. The destructor's own reset then has nothing left to do.
    OnSignaling([this] { manager_.reset(); });
  }
  void DestroyAll() {
    // The tests read destroyed_count() straight after this without waiting, so OnSessionDestroy()
    // has to be called within this task.
    OnSignaling([&] {
      for (BaseSession* session : manager_->sessions()) manager_->DestroySession(session);
    });
  }

  // qvjingle::SessionClient, on the signalling thread.
  void OnSessionCreate(BaseSession* session, bool received) override {
    // Connected at creation, for outgoing and received sessions alike, so that the history starts
    // with the first state change after it.
    session->SignalState.connect(sigc::mem_fun(*this, &Endpoint::OnState));
    session->SignalReceivedTerminateReason.connect(sigc::mem_fun(*this, &Endpoint::OnReason));
    std::lock_guard<std::mutex> lock(mutex_);
    // Order of arrival gives the index that WaitForReceived() takes. Outgoing sessions are left
    // out, as Initiate() returns them to the caller.
    if (received) received_.push_back(session);
  }
  // Only counts. The pointer stays in received_ and as a map key, so states and reasons can still
  // be looked up afterwards, but it must not be followed any more.
  void OnSessionDestroy(BaseSession* /*session*/) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++destroyed_;
  }

 private:
  void OnState(BaseSession* session, BaseSession::State state) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Appended, never replaced: the waits look for a state that may have been passed quickly.
    states_[session].push_back(state);
    changed_.notify_all();
  }
  void OnReason(BaseSession* session, const std::string& reason) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A later reason replaces an earlier one. Nothing is notified, because no wait depends on
    // reasons.
    reasons_[session] = reason;
  }

  void OnSignedOn() override {
    // Registered under both content types, so sessions of either one report to this endpoint.
    manager_->AddClient(qvjingle::kNsControl, this);
    manager_->AddClient(qvjingle::kNsJingleRtp, this);
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<BaseSession*> received_;
  std::map<BaseSession*, std::vector<BaseSession::State>> states_;
  std::map<BaseSession*, std::string> reasons_;
  size_t destroyed_ = 0;
};

// Gives each test two endpoints signed on to the same account, so that each can call the other by
// its full JID.
class GlooxSessionTest : public testing::Test {
 protected:
  void SetUp() override {
    // The macro brings |server| into scope; nothing else here declares it.
    QV_REQUIRE_PROSODY(server);
    server_ = server;
    options_ = qvtest::JingleTestOptions(server->Options());
    // A signs on before B. The order decides the resources: the first gets "brastovel" and the
    // second "brastovel#1", which tests here check.
    a_ = std::make_unique<Endpoint>(options_);
    ASSERT_TRUE(a_->Connect(Alice()));
    b_ = std::make_unique<Endpoint>(options_);
    ASSERT_TRUE(b_->Connect(Alice()));
  }
  void TearDown() override {
    // Reset here and not left to the destructor, so the endpoints are gone while a derived
    // fixture's log sink and recorder still exist. Harmless if SetUp() stopped before making them.
    b_.reset();
    a_.reset();
  }

  // Not owned. The raw client tests take the connection options from it.
  ProsodyServer* server_ = nullptr;
  QVJingleDomainOptions options_;
  std::unique_ptr<Endpoint> a_;
  std::unique_ptr<Endpoint> b_;
};

// Follows one session through its whole life: offer, accept, data, terminate, destruction.
// Sessions are touched on their endpoint's signalling thread and channels on its worker.
TEST_F(GlooxSessionTest, AnOfferIsAcceptedAndItsChannelsCarryDataBothWays) {
  EXPECT_EQ(a_->jid(), Alice().Jid() + "/brastovel");
  EXPECT_EQ(b_->jid(), Alice().Jid() + "/brastovel#1");
  BaseSession* a = a_->Initiate(b_->jid());
  BaseSession* b = b_->WaitForReceived();
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(a_->WaitForState(a, BaseSession::STATE_SENTINITIATE));

  std::vector<std::string> names;
  b_->OnSignaling([&] {
    EXPECT_EQ(b->content_type(), qvjingle::kNsControl);
    EXPECT_EQ(b->remote_name(), a_->jid());
    // Copied out so that the comparison can be made on the test's thread, after the task.
    for (const auto& content : b->remote_description()->contents()) names.push_back(content.name);
    EXPECT_TRUE(b->Accept(qvjingle::CreateAnswer(b->remote_description())));
  });
  // Common and the channel name have no wire form: they stay with the initiator.
  EXPECT_EQ(names, (std::vector<std::string>{"control", "rvideo", "audio"}));
  // Fatal, unlike the check after it: the channels below are of no use without the accept.
  ASSERT_TRUE(a_->WaitForState(a, BaseSession::STATE_RECEIVEDACCEPT));
  EXPECT_TRUE(b_->WaitForState(b, BaseSession::STATE_SENTACCEPT));
  // Five at the initiator against the three names that B saw: those three plus the two without a
  // wire form.
  a_->OnSignaling([&] { EXPECT_EQ(a->local_description()->contents().size(), 5u); });

  // Sound datagrams both ways, and the data contents' reliable components connect.
  qvtest::PacketRecorder at_a(a_->worker());
  // Each recorder is tied to the worker of the endpoint it listens on, and is named after the
  // receiving side: what A sends is looked for in at_b.
  qvtest::PacketRecorder at_b(b_->worker());
  qvjingle::TransportChannel* rtp_a = nullptr;
  qvjingle::TransportChannel* rtp_b = nullptr;
  a_->OnWorker([&] {
    rtp_a = a->GetChannel("audio", "rtp");
    ASSERT_NE(rtp_a, nullptr);
    rtp_a->SignalReadPacket.connect(sigc::mem_fun(at_a, &qvtest::PacketRecorder::OnPacket));
  });
  b_->OnWorker([&] {
    rtp_b = b->GetChannel("audio", "rtp");
    ASSERT_NE(rtp_b, nullptr);
    rtp_b->SignalReadPacket.connect(sigc::mem_fun(at_b, &qvtest::PacketRecorder::OnPacket));
  });
  // An ASSERT inside a task leaves only that lambda, not the test, so the pointers are checked
  // again here before they are used.
  ASSERT_TRUE(rtp_a && rtp_b);
  ASSERT_TRUE(qvtest::WaitUntil([&] { return rtp_a->writable() && rtp_b->writable(); }));
  EXPECT_TRUE(qvtest::DeliverPacket(rtp_a, &at_b, "to-b"));
  EXPECT_TRUE(qvtest::DeliverPacket(rtp_b, &at_a, "to-a"));
  // In the data contents the channel has the name of its content, for example "rvideo" in
  // "rvideo", where the sound content calls its channel "rtp".
  for (const char* content : {"control", "rvideo"}) {
    qvjingle::TransportChannel* ca = nullptr;
    qvjingle::TransportChannel* cb = nullptr;
    a_->OnWorker([&] { ca = a->GetChannel(content, content); });
    b_->OnWorker([&] { cb = b->GetChannel(content, content); });
    ASSERT_TRUE(ca && cb) << content;
    EXPECT_TRUE(qvtest::WaitUntil([&] { return ca->writable() && cb->writable(); })) << content;
  }
  // The recorders are locals of this test, and a failed ASSERT below would return while the
  // sessions still live. The slots are therefore dropped now, on the workers.
  a_->OnWorker([&] { rtp_a->SignalReadPacket.clear(); });
  b_->OnWorker([&] { rtp_b->SignalReadPacket.clear(); });

  a_->OnSignaling([&] { EXPECT_TRUE(a->Terminate("success")); });
  ASSERT_TRUE(b_->WaitForState(b, BaseSession::STATE_RECEIVEDTERMINATE));
  EXPECT_EQ(b_->Reason(b), "success");
  EXPECT_TRUE(a_->WaitForState(a, BaseSession::STATE_SENTTERMINATE));

  a_->DestroyAll();
  b_->DestroyAll();
  EXPECT_EQ(a_->destroyed_count(), 1u);
  EXPECT_EQ(b_->destroyed_count(), 1u);
  // Polled, unlike the destroyed counts above, because the wire sessions may end some time after
  // DestroyAll() has returned.
  EXPECT_TRUE(qvtest::WaitUntil([&] { return a_->WireSessionCount() == 0 && b_->WireSessionCount() == 0; }));
}

TEST_F(GlooxSessionTest, AnInitiateTheServerRefusesEndsTheSessionWithAResponseError) {
  // No such client: the server answers the initiate with an error.
  BaseSession* a = a_->Initiate(Alice().Jid() + "/brastovelGone");
  // The pointer is valid although the initiate is going to fail: the refusal comes later, as a
  // state change.
  ASSERT_NE(a, nullptr);
  // The session ends in the same state as one that this side terminated itself; only error() tells
  // the two apart.
  ASSERT_TRUE(a_->WaitForState(a, BaseSession::STATE_SENTTERMINATE));
  a_->OnSignaling([&] { EXPECT_EQ(a->error(), BaseSession::ERROR_RESPONSE); });
}

TEST_F(GlooxSessionTest, AnInitiateToAClientWithoutASessionManagerEndsWithAResponseErrorAndLeaksNothing) {
  // B's session layer is gone while it stays signed on: its client answers with an
  // error, and neither side keeps a copy of the element.
  b_->DropManager();
  // The second round shows that a failed initiate does not keep the next one to the same JID from
  // being sent and answered.
  for (int i = 0; i < 2; ++i) {
    BaseSession* a = a_->Initiate(b_->jid());
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(a_->WaitForState(a, BaseSession::STATE_SENTTERMINATE));
    a_->OnSignaling([&] { EXPECT_EQ(a->error(), BaseSession::ERROR_RESPONSE); });
  }
  a_->DestroyAll();
  // Only A can be asked, since B no longer has a manager to count with.
  EXPECT_TRUE(qvtest::WaitUntil([&] { return a_->WireSessionCount() == 0; }));
}

TEST_F(GlooxSessionTest, ARejectReachesTheInitiatorWithItsText) {
  BaseSession* a = a_->Initiate(b_->jid());
  BaseSession* b = b_->WaitForReceived();
  ASSERT_NE(b, nullptr);
  // The text is compared letter for letter at the initiator, so its spelling has to stay the same
  // in both places.
  b_->OnSignaling([&] { EXPECT_TRUE(b->Reject("Other client occuppied")); });
  ASSERT_TRUE(a_->WaitForState(a, BaseSession::STATE_RECEIVEDREJECT));
  EXPECT_EQ(a_->Reason(a), "Other client occuppied");
  EXPECT_TRUE(b_->WaitForState(b, BaseSession::STATE_SENTREJECT));
  // A second reject or an accept after it is refused.
  b_->OnSignaling([&] {
    // The refusal shows in the return value alone; the session has already reached its sent-reject
    // state.
    EXPECT_FALSE(b->Reject("again"));
    EXPECT_FALSE(b->Accept(qvjingle::CreateAnswer(b->remote_description())));
  });
}

TEST_F(GlooxSessionTest, AnInitiateWhoseCandidatesAreNotGatheredInTimeEndsTheSessionUnsent) {
  // A STUN server that never answers keeps libnice gathering for seconds.
  const int silent = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(silent, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  socklen_t length = sizeof(address);
  // The port was left at 0 for bind(), so the kernel picked a free one. This reads it back, in
  // network byte order, hence the ntohs() below.
  ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
  QVJingleDomainOptions slow = options_;
  slow.stunServers.push_back({"127.0.0.1", ntohs(address.sin_port), "", ""});
  // Far shorter than the seconds that gathering takes against the silent server, so the time limit
  // is sure to come first.
  slow.sessionGatherTimeoutMs = 300;
  Endpoint c(slow);
  ASSERT_TRUE(c.Connect(Alice()));

  BaseSession* session = c.Initiate(b_->jid());
  ASSERT_TRUE(c.WaitForState(session, BaseSession::STATE_SENTTERMINATE));
  // A transport error, not a response error: the session failed before any peer or server could
  // answer.
  c.OnSignaling([&] { EXPECT_EQ(session->error(), BaseSession::ERROR_TRANSPORT); });
  // Nothing left: the peer never heard of it.
  b_->OnSignaling([] {});
  // The empty task above goes through B's signalling thread first, so work queued there earlier is
  // done before the count is read.
  EXPECT_EQ(b_->received_count(), 0u);
  close(silent);
}

// Initiates written by hand, from a raw client.
class RawInitiateTest : public GlooxSessionTest {
 protected:
  // All raw clients of a test report to the one recorder, which is why the tests look up
  // terminates by session id.
  bool ConnectRaw(XmppTestClient* client) { return ConnectRawClient(client, &terminates_); }

  static std::string Candidate(int component = 1, const std::string& ip = "127.0.0.1") {
    return RawCandidate(component, ip);
  }
  static std::string Content(const std::string& name, const std::string& media, const std::string& candidates,
                             const std::string& ufrag = "abcd") {
    return RawContent(name, media, candidates, ufrag);
  }
  static std::string ValidContents() { return ValidRawContents(); }

  bool SendInitiate(XmppTestClient* from, const std::string& to, const std::string& sid,
                    const std::string& contents) {
    // A's JID goes in as the claimed initiator whoever |from| is, so each initiate sent this way
    // names a false one.
    return SendRawInitiate(from, a_->jid(), to, sid, contents);
  }
  // A's session |sid| accepted by |from| with |contents|.
  bool SendAccept(XmppTestClient* from, const std::string& sid, const std::string& contents) {
    // Here A's JID is the true one: A started the session and receives the accept.
    return SendRawAccept(from, a_->jid(), sid, contents);
  }

  // Made anew for each test and before SetUp(), so its counts start at zero and cover the sign-on
  // too.
  LogLines log_;
  // Outlives the raw clients, which are made in the tests.
  TerminateRecorder terminates_;
};

TEST_F(RawInitiateTest, AForeignAccountsInitiateIsDeclinedBeforeAnythingIsMade) {
  // Bob uses the resource that A has in its own account, so the sender differs from A's JID only
  // in the account.
  XmppTestClient bob(server_->Options(), Bob(), "brastovel");
  ASSERT_TRUE(ConnectRaw(&bob));
  // Claiming to be A's own client does not help: the server stamps the sender.
  ASSERT_TRUE(SendInitiate(&bob, b_->jid(), "foreign1", ValidContents()));
  ASSERT_TRUE(SendInitiate(&bob, b_->jid(), "foreign2", ValidContents()));
  // The recorder gives "condition|text"; nothing after the bar means that the decline carried no
  // text.
  EXPECT_EQ(terminates_.WaitFor("foreign1"), "decline|");
  EXPECT_EQ(terminates_.WaitFor("foreign2"), "decline|");
  EXPECT_TRUE(qvtest::WaitUntil([&] { return b_->WireSessionCount() == 0; }));
  // Logged once per sender.
  EXPECT_EQ(log_.Count("not a client of this account"), 1);
  // The initiates were refused before the session client was told, so neither the client nor the
  // manager has a session.
  EXPECT_EQ(b_->received_count(), 0u);
  EXPECT_EQ(b_->SessionCount(), 0u);
}

TEST_F(RawInitiateTest, HostileInitiatesFromTheOwnAccountAreDeclinedAndNothingStays) {
  // A client of the same account, so the account check lets it through and each case is refused
  // for its contents.
  XmppTestClient raw(server_->Options(), Alice(), "brastovelRaw");
  ASSERT_TRUE(ConnectRaw(&raw));
  std::string nine, seventeen;
  // Contents c0 to c8 with one candidate each, so only the number of contents can be too high. The
  // next loop does the reverse: 17 candidates, all put into one content.
  for (int i = 0; i < 9; ++i) nine += Content("c" + std::to_string(i), "control", Candidate());
  for (int i = 0; i < 17; ++i) seventeen += Candidate();
  const struct {
    const char* sid;
    std::string contents;
    const char* logged;
    const char* terminate;  // "condition|text"
  } cases[] = {
      {"h-media", Content("x", "smell", Candidate()), "Unknown media: smell",
       "failed-application|Unknown media: smell"},
      {"h-unparsable", Content("x", "", Candidate()), "missing required attribute",
       "failed-application|element 'description' missing required attribute 'media'"},
      {"h-contents", nine, "too many contents", "decline|"},
      {"h-candidates", Content("control", "control", seventeen), "too many candidates", "decline|"},
      {"h-ufrag", Content("control", "control", Candidate(), std::string(300, 'u')), "credentials", "decline|"},
      {"h-hostname", Content("control", "control", Candidate(1, "localhost")), "malformed candidate", "decline|"},
  };
  for (const auto& c : cases) {
    // Each case has a session id of its own, so the wait below cannot pick up the answer to an
    // earlier case.
    ASSERT_TRUE(SendInitiate(&raw, b_->jid(), c.sid, c.contents)) << c.sid;
    EXPECT_EQ(terminates_.WaitFor(c.sid), c.terminate) << c.sid;
    // Read without waiting, which relies on the line being logged before the terminate is sent.
    // Exactly 1 also requires that no other case logs the same part.
    EXPECT_EQ(log_.Count(c.logged), 1) << c.sid;
  }
  EXPECT_TRUE(qvtest::WaitUntil([&] { return b_->WireSessionCount() == 0; }));
  EXPECT_EQ(b_->received_count(), 0u);
  EXPECT_EQ(b_->SessionCount(), 0u);

  // The same path takes a well-formed initiate.
  ASSERT_TRUE(SendInitiate(&raw, b_->jid(), "h-good", ValidContents()));
  // Index 0, because none of the refused initiates was added to the received sessions.
  BaseSession* good = b_->WaitForReceived();
  ASSERT_NE(good, nullptr);
  // The peer is the sender stamped by the server, not A's JID, which SendInitiate() wrote in as
  // the initiator.
  b_->OnSignaling([&] { EXPECT_EQ(good->remote_name(), raw.Jid()); });
}

TEST_F(RawInitiateTest, AMalformedAcceptEndsTheInitiatorsSession) {
  XmppTestClient raw(server_->Options(), Alice(), "brastovelRaw");
  ASSERT_TRUE(ConnectRaw(&raw));
  std::string seventeen;
  for (int i = 0; i < 17; ++i) seventeen += Candidate();
  // The first case answers with a content that A never offered. The last has the 17 candidates
  // that get a plain decline in an initiate; in an accept they end the session with
  // failed-application.
  const struct {
    std::string contents;
    const char* terminate;  // "condition|text"
    BaseSession::Error error;
  } cases[] = {
      {Content("nosuch", "control", Candidate()), "incompatible-parameters|", BaseSession::ERROR_CONTENT},
      {Content("control", "", Candidate()),
       "failed-application|element 'description' missing required attribute 'media'", BaseSession::ERROR_CONTENT},
      {Content("control", "control", seventeen), "failed-application|", BaseSession::ERROR_CONTENT},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    BaseSession* a = a_->Initiate(raw.Jid());
    // The session id is made on A's side, so the raw client has to learn it from the initiate. The
    // recorder keeps earlier ones, hence index |i| and not 0.
    const std::string sid = terminates_.WaitForInitiate(i);
    ASSERT_FALSE(sid.empty()) << i;
    ASSERT_TRUE(SendAccept(&raw, sid, cases[i].contents)) << i;
    EXPECT_EQ(terminates_.WaitFor(sid), cases[i].terminate) << i;
    // A ends the session itself: it sends the terminate and does not wait for one from the peer.
    ASSERT_TRUE(a_->WaitForState(a, BaseSession::STATE_SENTTERMINATE)) << i;
    a_->OnSignaling([&] { EXPECT_EQ(a->error(), cases[i].error) << i; });
  }
}

// Messages of a known session from a JID that is not its peer change nothing, whether
// the sender is another client of the account or of another account; the session
// still takes the same message from its peer.
TEST_F(RawInitiateTest, AMessageForAKnownSessionFromAThirdJidIsIgnored) {
  XmppTestClient peer(server_->Options(), Alice(), "brastovelRaw");
  XmppTestClient own(server_->Options(), Alice(), "brastovelThird");
  XmppTestClient foreign(server_->Options(), Bob(), "brastovel");
  for (XmppTestClient* client : {&peer, &own, &foreign}) ASSERT_TRUE(ConnectRaw(client));
  enum class Action { kAccept, kTerminate };
  const struct {
    XmppTestClient* stranger;
    Action action;
  } cases[] = {
      {&own, Action::kTerminate},
      {&foreign, Action::kTerminate},
      {&own, Action::kAccept},
      {&foreign, Action::kAccept},
  };
  std::map<std::string, int> ignored;  // log lines expected so far, by sender
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const std::string what = c.stranger->Jid() + (c.action == Action::kAccept ? " accept" : " terminate");
    // A fresh session for each case, because the peer's answer at the end of the previous one used
    // that session up.
    BaseSession* a = a_->Initiate(peer.Jid());
    const std::string sid = terminates_.WaitForInitiate(i);
    ASSERT_FALSE(sid.empty()) << what;
    // Awaited so that the check after the stranger's message compares with a state already
    // reached.
    ASSERT_TRUE(a_->WaitForState(a, BaseSession::STATE_SENTINITIATE)) << what;
    // Builds the same message for the stranger and the peer, so the sender is all that differs
    // between the two.
    auto send = [&](XmppTestClient* from) {
      return c.action == Action::kAccept ? SendAccept(from, sid, ValidContents())
                                         : SendRawTerminate(from, a_->jid(), sid, "success");
    };

    ASSERT_TRUE(send(c.stranger)) << what;
    const std::string line = "message from \"" + c.stranger->Jid() + "\" ignored";
    // The line proves that A has handled the message; without it the state could be read before
    // the message came. Lines add up by sender: |own| is the stranger in cases 0 and 2, so the
    // wait asks for 1 line, then for 2.
    EXPECT_TRUE(log_.WaitFor(line, ++ignored[c.stranger->Jid()])) << what;
    a_->OnSignaling([&] { EXPECT_EQ(a->state(), BaseSession::STATE_SENTINITIATE) << what; });

    ASSERT_TRUE(send(&peer)) << what;
    const BaseSession::State answered =
        c.action == Action::kAccept ? BaseSession::STATE_RECEIVEDACCEPT : BaseSession::STATE_RECEIVEDTERMINATE;
    EXPECT_TRUE(a_->WaitForState(a, answered)) << what;
    // An accepted session would otherwise stay open into the next case.
    a_->DestroyAll();
  }
}

TEST_F(RawInitiateTest, AtMostFourReceivedSessionsWaitForAnAnswer) {
  XmppTestClient raw(server_->Options(), Alice(), "brastovelRaw");
  ASSERT_TRUE(ConnectRaw(&raw));
  // Sends w0 to w4 without answering any: the first four are left waiting and w4 is one too many.
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(SendInitiate(&raw, b_->jid(), "w" + std::to_string(i), ValidContents()));
  }
  EXPECT_EQ(terminates_.WaitFor("w4"), "decline|");
  EXPECT_EQ(log_.Count("sessions wait already"), 1);
  for (size_t i = 0; i < 4; ++i) EXPECT_NE(b_->WaitForReceived(i), nullptr) << i;
  // The declined w4 never reached the client, so it is not counted.
  EXPECT_EQ(b_->received_count(), 4u);
  // Answering one makes room for the next.
  b_->OnSignaling([&] { b_->manager()->sessions().front()->Reject("busy"); });
  EXPECT_EQ(terminates_.WaitFor("w0"), "decline|busy");
  ASSERT_TRUE(SendInitiate(&raw, b_->jid(), "w5", ValidContents()));
  // Index 4, although only four sessions wait: the rejected w0 keeps its place in the list, and w5
  // comes fifth.
  EXPECT_NE(b_->WaitForReceived(4), nullptr);
}

}  // namespace
}  // namespace jingletest
