// The player drives the Jingle domain: it logs in to and out of a real Prosody on
// loopback, and a scan of its belongings manager reports the account's other
// player.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/FacilityFactory.h"
#include "core/FacilityRegistry.h"
#include "domain/BelongingsManager.h"
#include "jingle/JingleTestSupport.h"
#include "jingle/QVJingleDomain.h"
#include "player/QVPlayer.h"
#include "support/player/QVPlayerTestSupport.h"
#include "support/jingle/JingleTestOptions.h"
#include "support/jingle/ProsodyFixture.h"
#include "support/kit/KitTime.h"
#include "support/kit/StatusReportRecorder.h"

namespace jingletest {
namespace {

constexpr char kTestDomainName[] = "LiveDomain_JingleTest";
constexpr char kStatusNotification[] = "Jingle_Test_Domain_Status";

// Makes Jingle domains with the test server's options under a name of the test's
// own, for as long as it lives.
class TestJingleDomainFactory : public FacilityFactory {
 public:
  explicit TestJingleDomainFactory(const QVJingleXmppOptions& options) : options_(options) {
    // The registry gets a bare pointer to this object, so the destructor must take the name out
    // again. The test makes the factory before the harness, so the harness goes first, while the
    // factory is still registered.
    DefaultFacilityRegistry()->RegisterFactory(kTestDomainName, this);
  }
  ~TestJingleDomainFactory() override {
    DefaultFacilityRegistry()->UnregisterFactory(kTestDomainName);
  }
  void* Create(const std::string& name) override {
    if (name != kTestDomainName) return nullptr;
    // The cast comes before the conversion to void*, which drops the type: the pointer handed out
    // is that of the QVLiveDomain part, so it must be cast back to exactly that class.
    return static_cast<QVLiveDomain*>(new QVJingleDomain(qvtest::JingleTestOptions(options_), kTestDomainName));
  }

 private:
  const QVJingleXmppOptions options_;
};

TEST(JinglePlayerTest, LogsInAndOutAndItsScanReportsTheAccountsOtherPlayer) {
  QV_REQUIRE_PROSODY(server);
  TestJingleDomainFactory factory(server->Options());
  playertest::NotificationRecorder notifications({kStatusNotification});
  playertest::PlayerHarness harness;
  ASSERT_TRUE(harness.Start());
  QVPlayer* player = harness.player();
  player->GetBulletinBoard()->m_HostName = "desk";

  player->LoginDomain(kTestDomainName, Alice().Jid(), Alice().password, kStatusNotification);
  ASSERT_TRUE(notifications.WaitFor(kStatusNotification, 2));
  EXPECT_EQ(notifications.Ints(kStatusNotification, "STATE"), (std::vector<int32_t>{2, 1}));
  // A domain of another class gives null here, and the assertion below stops the test before it is
  // used.
  auto* domain = dynamic_cast<QVJingleDomain*>(player->GetDomain(kTestDomainName, kStatusNotification));
  ASSERT_NE(domain, nullptr);
  EXPECT_EQ(domain->GetName(), kTestDomainName);
  EXPECT_EQ(domain->SendOwnPresence(), QVJingleDomain::kPresenceSent);

  BelongingsManager* manager = player->GetBelongingsManager();
  qvtest::StatusReportRecorder reports;
  // Listening comes before the scan, and the scan before the other player's log-in, so that its
  // report cannot be missed.
  reports.Listen(manager->SignalStatusReport);
  manager->StartScanBelongings();

  TestPlayer other(server->Options());
  ASSERT_TRUE(other.LogIn(true));
  ASSERT_TRUE(reports.WaitForCount(1, qvtest::kLongWaitMs));
  const BelongingsRecord found = reports.Reports()[0].record;
  // Both players use Alice's account and so share the part before the slash; the resource tells
  // which one was found.
  EXPECT_EQ(found.jid, Alice().Jid() + "/brastovel#1");
  EXPECT_TRUE(found.m_bValid);
  EXPECT_EQ(found.m_Name, "desk");
  EXPECT_EQ(found.m_SupportedFeatures, player->GetBulletinBoard()->m_SupportedFeatures);
  EXPECT_EQ(found.m_CommWay, 2);
  EXPECT_EQ(found.DomainHandle, domain);
  manager->StopScanBelongings();

  player->LogoutDomain(kTestDomainName);
  // The recorder keeps the states of the log-in, so the count to wait for is 4: the earlier 2, 1
  // and then 3, 0 from the log-out.
  ASSERT_TRUE(notifications.WaitFor(kStatusNotification, 4));
  EXPECT_EQ(notifications.Ints(kStatusNotification, "STATE"), (std::vector<int32_t>{2, 1, 3, 0}));
  // Logged out here so that the result is checked; the destructor of |other| calls Logout again
  // and ignores it.
  EXPECT_TRUE(other.domain.Logout());
}

}  // namespace
}  // namespace jingletest
