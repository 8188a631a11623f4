// The Jingle peer tracer: which JIDs count as players of the account, and what it
// reports of the presence a real Prosody delivers.
#include "jingle/QVJinglePeerTracer.h"

#include <gloox/client.h>
#include <gloox/tag.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/Thread.h"
#include "domain/BelongingsRecord.h"
#include "jingle/JingleTestSupport.h"
#include "jingle/QVJingleDomain.h"
#include "support/jingle/ProsodyFixture.h"
#include "support/jingle/XmppTestClient.h"
#include "support/kit/KitTime.h"
#include "support/kit/ScopedPlayerBulletinBoard.h"
#include "support/kit/StatusReportRecorder.h"

namespace jingletest {
namespace {

TEST(IsOwnPeerTest, OnlyTheAccountsBrastovelResourcesCount) {
  const struct {
    const char* own;
    const char* peer;
    bool own_peer;
  } cases[] = {
      {"alice@example.test", "alice@example.test/brastovel", true},
      {"alice@example.test", "alice@example.test/brastovel#1", true},
      {"alice@example.test", "alice@example.test/brastovelX", true},
      // The own resource does not matter, and the own full JID passes like any other.
      {"alice@example.test/phone", "alice@example.test/brastovel", true},
      {"alice@example.test/brastovel", "alice@example.test/brastovel", true},
      {"alice@example.test", "alice@example.test/phone", false},
      {"alice@example.test", "alice@example.test/Brastovel", false},
      {"alice@example.test", "alice@example.test/brastove", false},
      {"alice@example.test", "alice@example.test", false},
      {"alice@example.test", "bob@example.test/brastovel", false},
      {"alice@example.test", "alice@example.testx/brastovel", false},
      {"alice@example.test", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QVJinglePeerTracer::IsOwnPeer(c.own, c.peer), c.own_peer)
        << c.own << " / " << c.peer;
  }
}

// The tracer on a client that never connects: presence stanzas are handed to the
// client as its parser would, on this thread, and the tracer's messages are
// dispatched here too.
class DetachedTracerTest : public testing::Test {
 protected:
  DetachedTracerTest()
      : client_(gloox::JID(Alice().Jid() + "/brastovel"), "unused"), tracer_(nullptr, 0) {
    // This thread plays the signalling thread.
    thread_.WrapCurrent();
    reports_.Listen(tracer_.SignalStatusReport);
    tracer_.Attach(&thread_, &client_, Alice().Jid());
  }
  ~DetachedTracerTest() override { thread_.UnwrapCurrent(); }

  void Deliver(const std::string& from, const std::string& type = "") {
    auto* presence = new gloox::Tag("presence");
    presence->addAttribute("from", from);
    if (!type.empty()) presence->addAttribute("type", type);
    auto* caps = new gloox::Tag(presence, "c");
    caps->setXmlns("http://jabber.org/protocol/caps");
    caps->addAttribute("ver", "desk");
    caps->addAttribute("feature", "3");
    std::unique_ptr<gloox::Tag> owned(presence);
    client_.handleTag(presence);
  }
  void DispatchMessages() {
    talk_base::Message msg;
    while (thread_.Get(&msg, 0)) thread_.Dispatch(&msg);
  }

  talk_base::Thread thread_;  // not started
  gloox::Client client_;
  QVJinglePeerTracer tracer_;
  qvtest::StatusReportRecorder reports_;
};

TEST_F(DetachedTracerTest, ReportsFlowFromStartToStopAndOneReceiverServesEveryRestart) {
  const std::string peer = Alice().Jid() + "/brastovel#1";
  Deliver(peer);
  tracer_.StartPresenceListener();  // the domain's call: listening, not yet wanted
  Deliver(peer);
  EXPECT_EQ(reports_.Count(), 0u);

  tracer_.Start();
  DispatchMessages();
  Deliver(peer);
  EXPECT_EQ(reports_.Count(), 1u);

  tracer_.Stop();
  Deliver(peer);
  EXPECT_EQ(reports_.Count(), 1u);

  tracer_.Start();
  tracer_.Stop();
  tracer_.Start();
  DispatchMessages();
  tracer_.StartPresenceListener();  // a repeated call adds no receiver
  Deliver(peer, "unavailable");
  ASSERT_EQ(reports_.Count(), 2u);
  EXPECT_FALSE(reports_.Reports()[1].record.m_bValid);

  // The client's own presence, errors and other accounts are never reported.
  Deliver(Alice().Jid() + "/brastovel");
  Deliver(peer, "error");
  Deliver(Bob().Jid() + "/brastovel");
  EXPECT_EQ(reports_.Count(), 2u);

  // Detached, the receiver has left the client.
  tracer_.Detach();
  tracer_.Start();
  DispatchMessages();
  Deliver(peer);
  EXPECT_EQ(reports_.Count(), 2u);
}

// A presence stanza with this system's capability element.
gloox::Tag* PlayerPresence(const std::string& to, const std::string& host, int feature) {
  auto* presence = new gloox::Tag("presence");
  if (!to.empty()) presence->addAttribute("to", to);
  auto* caps = new gloox::Tag(presence, "c");
  caps->setXmlns("http://jabber.org/protocol/caps");
  caps->addAttribute("ver", host);
  caps->addAttribute("feature", feature);
  caps->addAttribute("ext", "voice-v1 video-v1");
  return presence;
}

class PeerTracerTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!ProsodyServer::IsInstalled()) GTEST_SKIP() << "prosody is not installed";
    server_ = SharedProsody();
    ASSERT_NE(server_, nullptr);
    board_.board().m_HostName = "desk";
    board_.board().m_SupportedFeatures = 3;
  }

  QVJingleXmppOptions Options() const { return server_->Options(); }

  // Another player of the account logs in, announces itself and logs out; answers
  // the reports of |reports| once its coming and its going are both in.
  std::vector<qvtest::StatusReportRecorder::Report> OtherPlayerComesAndGoes(
      qvtest::StatusReportRecorder& reports) {
    TestPlayer other(Options());
    EXPECT_TRUE(other.LogIn(true));
    EXPECT_TRUE(reports.WaitForCount(1, qvtest::kLongWaitMs));
    EXPECT_TRUE(other.domain.Logout());
    // The going is reported after every report of the coming.
    EXPECT_TRUE(reports.WaitForCount(2, qvtest::kLongWaitMs));
    return reports.Reports();
  }

  ProsodyServer* server_ = nullptr;
  qvtest::ScopedPlayerBulletinBoard board_;
};

TEST_F(PeerTracerTest, ReportsTheAccountsOtherPlayerAndNothingElse) {
  // Made first, the recorder outlives every thread that reports to it.
  qvtest::StatusReportRecorder reports;
  TestPlayer local(Options());
  ASSERT_TRUE(local.LogIn(true));
  QVPeerTracer* tracer = local.domain.GetPeerTracer(kQVTracerBroadcast);
  ASSERT_NE(tracer, nullptr);
  reports.Listen(tracer->SignalStatusReport);
  EXPECT_TRUE(tracer->Start());

  // The account's other resource and another account's player: delivered, not
  // reported. Each sender's round trip makes sure its presence went out before
  // the other player's.
  XmppTestClient phone(Options(), Alice(), "phone");
  ASSERT_TRUE(phone.Connect());
  ASSERT_TRUE(phone.Send(PlayerPresence("", "phone-host", 5)));
  ASSERT_TRUE(phone.Sync());
  XmppTestClient bob(Options(), Bob(), "brastovel");
  ASSERT_TRUE(bob.Connect());
  ASSERT_TRUE(bob.Send(PlayerPresence(Alice().Jid() + "/brastovel", "bob-host", 6)));
  ASSERT_TRUE(bob.Sync());

  const auto list = OtherPlayerComesAndGoes(reports);
  ASSERT_EQ(list.size(), 2u);
  const BelongingsRecord& found = list[0].record;
  EXPECT_EQ(list[0].domain, &local.domain);
  EXPECT_EQ(list[0].status, kQVTracerFound);
  EXPECT_EQ(found.jid, Alice().Jid() + "/brastovel#1");
  EXPECT_TRUE(found.m_bValid);
  EXPECT_EQ(found.m_DiscoveringState, 1);
  EXPECT_EQ(found.m_Name, "desk");
  EXPECT_EQ(found.m_SupportedFeatures, 3u);
  EXPECT_EQ(found.m_CommWay, 2);
  EXPECT_EQ(found.DomainHandle, &local.domain);

  const BelongingsRecord& gone = list[1].record;
  EXPECT_EQ(gone.jid, found.jid);
  EXPECT_FALSE(gone.m_bValid);
  EXPECT_EQ(gone.m_DiscoveringState, 0);
  EXPECT_EQ(gone.m_SupportedFeatures, 0u);
  EXPECT_EQ(gone.m_Name, "");
  EXPECT_EQ(gone.m_CommWay, 2);
  EXPECT_EQ(list[1].status, kQVTracerFound);
}

TEST_F(PeerTracerTest, AfterARestartEachPresenceIsReportedOnce) {
  qvtest::StatusReportRecorder reports;
  TestPlayer local(Options());
  ASSERT_TRUE(local.LogIn(true));
  QVPeerTracer* tracer = local.domain.GetPeerTracer(kQVTracerBroadcast);
  reports.Listen(tracer->SignalStatusReport);
  tracer->Start();
  tracer->Stop();
  tracer->Start();
  tracer->Stop();
  tracer->Start();

  const auto list = OtherPlayerComesAndGoes(reports);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(list[0].record.m_bValid);
  EXPECT_FALSE(list[1].record.m_bValid);
}

TEST_F(PeerTracerTest, TheTracerOutlivesALogOutAndTracesTheNextSession) {
  qvtest::StatusReportRecorder reports;
  TestPlayer local(Options());
  QVPeerTracer* tracer = local.domain.GetPeerTracer(kQVTracerBroadcast);
  reports.Listen(tracer->SignalStatusReport);
  ASSERT_TRUE(local.LogIn(false));
  ASSERT_TRUE(local.domain.Logout());

  // Logged out: the same tracer, idle; what its holders call is harmless, and a
  // start waits for the next session.
  EXPECT_EQ(local.domain.GetPeerTracer(kQVTracerBroadcast), tracer);
  tracer->Stop();
  EXPECT_TRUE(tracer->Start());

  ASSERT_TRUE(local.LogIn(true));
  TestPlayer other(Options());
  ASSERT_TRUE(other.LogIn(true));
  ASSERT_TRUE(reports.WaitForCount(1, qvtest::kLongWaitMs));
  EXPECT_EQ(reports.Reports()[0].record.jid, Alice().Jid() + "/brastovel#1");
}

}  // namespace
}  // namespace jingletest
