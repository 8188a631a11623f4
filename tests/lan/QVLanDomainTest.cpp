// The LAN domain and its configuration: the factory, the keys, log-in states, the
// channel information, channel ids and the authentication channel.
#include "lan/QVLanDomain.h"

#include <gtest/gtest.h>

#include <barrier>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/XmlElement.h"
#include "core/FacilityRegistry.h"
#include "core/NotificationManager.h"
#include "lan/QVLanChannelCreator.h"
#include "lan/QVLanDomainConfiguration.h"
#include "lan/QVLanStream.h"
#include "support/kit/KitTime.h"
#include "support/lan/LanTestEnvironment.h"
#include "support/lan/LanTestListener.h"
#include "support/lan/ScopedLanChannelCreator.h"

// Named apart from the other test files' helpers (unity builds).
namespace lan_domain_test {

using qvtest::kLongWaitMs;
using qvtest::Stopwatch;

// Wraps the value in a map under "VALUE" and posts it with the configuration key as the
// notification name. The value goes in with the type it came with, so a test can also send text, a
// map or an empty object where a number belongs.
void Post(NotificationManager* manager, const std::string& key, const QVObj& value) {
  Map info;
  info["VALUE"] = value;
  manager->PostNotification(key, info);
}

// Returns a copy of the attribute's text, so the result outlives an element that exists just for
// the calling expression, as in Attr(ChannelInfo().get(), ...). Numbers are therefore compared as
// text, "7000" and not 7000.
std::string Attr(buzz::XmlElement* element, const char* name) {
  return element->Attr(buzz::QName(name));
}

// A domain over a configuration of the test's own, with the product's defaults.
class LanDomainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The creator's state belongs to the process, not to a domain. Without this reset the channel
    // ids would run on from an earlier test, and the serial test, which expects 1 first, would
    // depend on the test order.
    QVLanChannelCreator::ResetForTesting();
    QVLanDomainOptions options = lantest::LanTestOptions();
    // The domain gets a pointer to the fixture's configuration, which is how a Post on
    // notifications_ reaches it. The configuration must outlive the domain.
    options.configuration = &config_;
    domain_ = std::make_unique<QVLanDomain>(options);
  }
  void TearDown() override {
    domain_.reset();
    QVLanChannelCreator::ResetForTesting();
  }
  // The caller owns the element GetChannelInfo returns. Tests ask again after a port change
  // instead of looking at an element they already hold.
  std::unique_ptr<buzz::XmlElement> ChannelInfo() {
    return std::unique_ptr<buzz::XmlElement>(domain_->GetChannelInfo());
  }

  // The order matters: config_ is built on the address of notifications_, and members are
  // destroyed in reverse, so the domain goes first, then the configuration, then the manager.
  NotificationManager notifications_;
  QVLanDomainConfiguration config_{&notifications_};
  std::unique_ptr<QVLanDomain> domain_;
};

TEST(LanDomainFactoryTest, TheProductFactoryIsFoundByName) {
  auto* domain = static_cast<QVLiveDomain*>(DefaultFacilityRegistry()->CreateFacility("LiveDomain_Lan"));
  ASSERT_NE(domain, nullptr);
  // The static_cast above checks nothing at run time; this dynamic_cast proves that the registered
  // factory built the LAN domain.
  EXPECT_NE(dynamic_cast<QVLanDomain*>(domain), nullptr);
  EXPECT_EQ(domain->GetName(), "LiveDomain_Lan");
  delete domain;
}

TEST(LanDomainConfigurationTest, SevenKeysWithTheirDefaultsFollowNotifications) {
  NotificationManager notifications;
  {
    QVLanDomainConfiguration config(&notifications);
    EXPECT_EQ(config.GetProperties()->size(), 7u);
    EXPECT_EQ(config.GetProperty(kQVLanConfigVideoPort).ToInt32(), 6619);
    EXPECT_EQ(config.GetProperty(kQVLanConfigAudioPort).ToInt32(), 6620);
    EXPECT_EQ(config.GetProperty(kQVLanConfigReceptionPort).ToInt32(), 6618);
    EXPECT_EQ(config.GetProperty(kQVLanConfigAdvProtocol).ToInt32(), 0);
    EXPECT_TRUE(config.GetProperty(kQVLanConfigEnablePacketTransporter).ToBool());
    // 0x78 is 8 + 16 + 32 + 64, so bits 3 to 6 are set.
    EXPECT_EQ(config.GetProperty(kQVLanConfigChannelsTakenByTransporter).ToUInt32(), 0x78u);
    EXPECT_EQ(std::string(config.GetProperty(kQVLanConfigDesktopPassword).ToCString()), "");
    Post(&notifications, kQVLanConfigAdvProtocol, QVObj(static_cast<int32_t>(1)));
    EXPECT_EQ(config.GetProperty(kQVLanConfigAdvProtocol).ToInt32(), 1);
  }
  // Gone with its keys: a later post reaches nobody.
  Post(&notifications, kQVLanConfigVideoPort, QVObj(static_cast<int32_t>(1)));
}

TEST_F(LanDomainTest, LoginReportsTwoThenOneAndLeavesTheStatusWords) {
  std::vector<int> states;
  domain_->SignalDomainState.connect([&](QVLiveDomain* d, int state) {
    EXPECT_EQ(d, domain_.get());
    states.push_back(state);
  });
  ASSERT_TRUE(domain_->Init());
  EXPECT_TRUE(domain_->Login("user", "code"));
  // Compared straight after Login with no wait or lock: both states must be reported, in this
  // order, before Login returns.
  EXPECT_EQ(states, (std::vector<int>{kQVDomainLoggingIn, kQVDomainLoggedIn}));
  // The login state stays 0 even though the signal has just reported kQVDomainLoggedIn, so a
  // caller learns of the log-in from the signal, not from this getter.
  EXPECT_EQ(domain_->GetLoginState(), 0);
  EXPECT_EQ(domain_->GetStatus(), 0);
  EXPECT_TRUE(domain_->Logout());
  // Still the two states from Login: Logout succeeds without emitting one.
  EXPECT_EQ(states.size(), 2u);
}

TEST_F(LanDomainTest, ChannelInfoFollowsThePortsButNotTheOtherKeys) {
  ASSERT_TRUE(domain_->Init());
  auto info = ChannelInfo();
  EXPECT_EQ(info->Name().LocalPart(), "ChannelInfo");
  EXPECT_EQ(Attr(info.get(), "VideoPort"), "6619");
  EXPECT_EQ(Attr(info.get(), "AudioPort"), "6620");

  Post(&notifications_, kQVLanConfigVideoPort, QVObj(static_cast<int32_t>(7000)));
  // Unsigned here and signed above: a port is taken from either integer type.
  Post(&notifications_, kQVLanConfigReceptionPort, QVObj(static_cast<uint32_t>(7001)));
  EXPECT_EQ(Attr(ChannelInfo().get(), "VideoPort"), "7000");
  EXPECT_EQ(domain_->GetReceptionPort(), 7001);

  Post(&notifications_, kQVLanConfigEnablePacketTransporter, QVObj(false));
  // The configuration has taken the new value, while the initialized domain keeps its former one.
  // The two may differ for this key.
  EXPECT_FALSE(config_.GetProperty(kQVLanConfigEnablePacketTransporter).ToBool());
  EXPECT_TRUE(domain_->IsTransporterEnabled());
}

TEST_F(LanDomainTest, ValuesThatAreNoNumbersKeepTheFormerOnes) {
  // Before Init: the defaults stay.
  Post(&notifications_, kQVLanConfigAudioPort, QVObj("6621"));
  Post(&notifications_, kQVLanConfigChannelsTakenByTransporter, QVObj());
  ASSERT_TRUE(domain_->Init());
  // The text "6621" is not converted although it consists of digits; otherwise the port would be
  // 6621 here.
  EXPECT_EQ(domain_->GetAudioPort(), 6620);
  EXPECT_EQ(domain_->GetChannelsTakenByTransporter(), 0x78u);

  // After Init: the last good value stays.
  Post(&notifications_, kQVLanConfigVideoPort, QVObj(static_cast<int32_t>(7100)));
  Post(&notifications_, kQVLanConfigVideoPort, QVObj("text"));
  Post(&notifications_, kQVLanConfigVideoPort, QVObj(Map()));
  // 7100 and not 6619: a bad value falls back to the last good one, not to the default.
  EXPECT_EQ(domain_->GetVideoPort(), 7100);
}

TEST_F(LanDomainTest, ChannelInfoAnnouncesThePortTheCreatorBound) {
  ASSERT_TRUE(domain_->Init());
  lantest::ScopedLanChannelCreator creator;
  ASSERT_TRUE(creator.ok());
  ASSERT_NE(creator.Port(), 0);
  // No port was posted, so the configured one is still 6619; the port actually bound takes
  // precedence over it.
  EXPECT_EQ(Attr(ChannelInfo().get(), "VideoPort"), std::to_string(creator.Port()));
}

TEST_F(LanDomainTest, SerialsAreTheProcessChannelIds) {
  EXPECT_EQ(domain_->NextSerial(), 1u);
  EXPECT_EQ(domain_->NextSerial(), 2u);
  // The domain and the creator draw from one counter: after serials 1 and 2 the creator's next id
  // is 3.
  EXPECT_EQ(QVLanChannelCreator::NextChannelId(), 3u);
}

TEST_F(LanDomainTest, WhatIsNotBuiltYetAnswersNull) {
  ASSERT_TRUE(domain_->Init());
  EXPECT_EQ(domain_->GetPeerTracer(2), nullptr);
  EXPECT_EQ(domain_->CreateGroup("QV_LanDomain_Group_Other"), nullptr);
}

BelongingsRecord Receiver(const std::string& address, int port) {
  BelongingsRecord record;
  record.m_Name = "receiver";
  record.m_Address = address;
  record.m_Port = port;
  return record;
}

TEST_F(LanDomainTest, AuthChannelConnectsOrFails) {
  ASSERT_TRUE(domain_->Init());
  lantest::LanTestListener listener;
  ASSERT_TRUE(listener.IsListening());
  std::unique_ptr<QVStream> stream(
      domain_->GetPeerAuthChannel(Receiver("127.0.0.1", listener.Port()), 2000));
  ASSERT_TRUE(stream);
  // Accepting after the connect works on a single thread because the system completes the
  // connection in the listener's backlog.
  auto far = listener.Accept(kLongWaitMs);
  ASSERT_TRUE(far);
  EXPECT_EQ(stream->WriteWithTimeout("auth", 4, nullptr, nullptr, 2, 0), talk_base::SR_SUCCESS);
  char got[4];
  EXPECT_EQ(far->ReadWithTimeout(got, 4, nullptr, nullptr, 2, 0), talk_base::SR_SUCCESS);

  // No address, no port, a name instead of an address: nothing is tried.
  EXPECT_EQ(domain_->GetPeerAuthChannel(Receiver("", 6618), 500), nullptr);
  EXPECT_EQ(domain_->GetPeerAuthChannel(Receiver("127.0.0.1", 0), 500), nullptr);
  // The port is one that really listens, so the name alone is the reason for the null.
  EXPECT_EQ(domain_->GetPeerAuthChannel(Receiver("localhost", listener.Port()), 500), nullptr);

  // A listener with a full backlog of 0 is silent: the wait is the given one.
  lantest::LanTestListener full(nullptr, 0);
  std::vector<std::unique_ptr<QVStream>> fillers;
  for (int i = 0; i < 3; ++i) {
    // The fillers are kept until the end of the test so that those that connected go on occupying
    // the backlog. Some may be null; each attempt waits 200 ms at most, about 600 ms for the
    // three.
    fillers.emplace_back(domain_->GetPeerAuthChannel(Receiver("127.0.0.1", full.Port()), 200));
  }
  Stopwatch watch;
  EXPECT_EQ(domain_->GetPeerAuthChannel(Receiver("127.0.0.1", full.Port()), 300), nullptr);
  // 10 ms below the requested 300 for timer rounding; the upper bound is wide so that a loaded
  // machine does not fail the test.
  EXPECT_GE(watch.ElapsedMs(), 290);
  EXPECT_LT(watch.ElapsedMs(), 5000);
}

TEST_F(LanDomainTest, EachThreadHasItsOwnCurrentPeer) {
  ASSERT_TRUE(domain_->Init());
  lantest::LanTestListener listener;
  BelongingsRecord seen_a;
  BelongingsRecord seen_b;
  bool has_a = false;
  bool has_b = false;
  // Both threads live while both records are set and read back.
  std::barrier both_set(2);
  std::thread a([&] {
    delete domain_->GetPeerAuthChannel(Receiver("127.0.0.1", listener.Port()), 1000);
    // Neither thread reads before both have set their peer. With one record shared by the threads,
    // the later call would overwrite the earlier, and one of the addresses below would be wrong.
    both_set.arrive_and_wait();
    has_a = domain_->GetCurrentPeer(&seen_a);
  });
  std::thread b([&] {
    delete domain_->GetPeerAuthChannel(Receiver("127.0.0.2", listener.Port()), 1000);
    both_set.arrive_and_wait();
    has_b = domain_->GetCurrentPeer(&seen_b);
  });
  // The flags and records are plain variables, so they may be read here only after both joins.
  a.join();
  b.join();
  ASSERT_TRUE(has_a && has_b);
  EXPECT_EQ(seen_a.m_Address, "127.0.0.1");
  EXPECT_EQ(seen_b.m_Address, "127.0.0.2");
  EXPECT_FALSE(domain_->GetCurrentPeer(nullptr));
}

}  // namespace lan_domain_test
