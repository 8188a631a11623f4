// Conference joiners hosted by the player: a client broker of our own logs in
// through a fake domain's reception with feature 128 and "PBC_ConferenceService",
// the player hosts a conference controller for it on its exec thread, and the
// controller registers the joiner with the conference host under its PeerName.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/Thread.h"
#include "conference/PBCConferenceServiceFactory.h"
#include "conference/QVConferenceHost.h"
#include "conference/QVConferenceObserver.h"
#include "core/FacilityFactory.h"
#include "core/FacilityRegistry.h"
#include "core/NotificationManager.h"
#include "core/QVObj.h"
#include "domain/ChannelType.h"
#include "player/QVFeatureTypes.h"
#include "player/QVPlayer.h"
#include "player/QVPlayerCheckPoints.h"
#include "player/QVPlayerConfiguration.h"
#include "services/QVBroker.h"
#include "support/conference/CheckpointRecorder.h"
#include "support/conference/ConferenceObserverRecorder.h"
#include "support/conference/EventJournal.h"
#include "support/conference/ScopedSetting.h"
#include "support/kit/FakeDomain.h"
#include "support/kit/FakeReception.h"
#include "support/kit/KitTime.h"
#include "support/kit/MapStreamHub.h"
#include "support/kit/SocketStream.h"

namespace conference_through_player_test {

using qvtest::ConferenceObserverRecorder;
using qvtest::FakeDomain;
using qvtest::kLongWaitMs;
using qvtest::PostSetting;
using qvtest::SocketStream;

// The same name is registered by the factory, checked in its Create and passed to LoginDomain in
// SetUp. That agreement is what makes the player's domain a FakeDomain.
constexpr char kHostDomainName[] = "LiveDomain_ConferenceHost";
constexpr char kDomainNotification[] = "ConferenceTest_DomainStatus";
// Used on both sides of a login: each Joiner sends this pair, and the fixture puts the same pair
// into the player's configuration.
constexpr char kUser[] = "alice";
constexpr char kCode[] = "2468";

// The players of this binary log to standard error, never to the user's file.
const bool kNoUserLogFile = [] {
  QVPlayerConfiguration::GetInstance();
  PostSetting(kQVPlayerConfigLogFile, QVObj(""));
  return true;
}();

// Stands in for a real domain type. The constructor registers the object under the host's name and
// the destructor takes it out again, so its lifetime is the period in which that name can be
// created.
class HostDomainFactory : public FacilityFactory {
 public:
  HostDomainFactory() { DefaultFacilityRegistry()->RegisterFactory(kHostDomainName, this); }
  ~HostDomainFactory() override { DefaultFacilityRegistry()->UnregisterFactory(kHostDomainName); }
  void* Create(const std::string& name) override {
    // The cast to the base type comes before the conversion to void*, because a reader of the
    // void* can only cast back safely to the exact type it was made from. Other names give null.
    return name == kHostDomainName ? static_cast<QVLiveDomain*>(new FakeDomain(name)) : nullptr;
  }
};
// At namespace scope, so that registration is done before the tests run.
HostDomainFactory g_HostDomainFactory;

// A joiner of our own: a client broker whose authentication stream is a
// socketpair handed to the host's reception.
class Joiner {
 public:
  Joiner(std::string peerName, uint32_t featureFlag) : peer_name(peerName) {
    BelongingsRecord record;
    record.m_Name = "host";
    record.m_UserName = kUser;
    record.m_Password = kCode;
    record.DomainHandle = &domain_;
    broker_.SetTarget(record);
    // The name and the flag are captured by value because the handler runs later, during
    // Authenticate, when the constructor's parameters are gone.
    broker_.SignalPrepareAuthRequest.connect([peerName, featureFlag](BelongingsRecord*,
                                                                     QVBroker::AuthRequestType* r) {
      r->RequestFeature = kQVFeature_ConferenceInfo;
      r->DeviceID = 5;
      r->FeatureFlag = featureFlag;
      std::memset(r->PeerName, 0, sizeof(r->PeerName));
      // At most size - 1 bytes are copied over the zeroed buffer, so the name stays terminated and
      // a longer one is cut. "alpha" gives five bytes followed by zeros; an empty name leaves the
      // field all zeros.
      std::memcpy(r->PeerName, peerName.data(), std::min(peerName.size(), sizeof(r->PeerName) - 1));
      std::strncpy(r->PBCName, kPBCConferenceServiceName, sizeof(r->PBCName) - 1);
    });
    broker_.SignalAuthResponse.connect(
        [this](BelongingsRecord*, QVBroker::AuthResponseType* r) { response = *r; });
  }

  // Plays both ends of one login. The broker's call occupies this thread while it waits for the
  // host's answer, so a second thread takes the far end of the authentication stream and hands it
  // to the host's reception.
  int Authenticate(FakeDomain* host) {
    std::thread reception([this, host] {
      std::unique_ptr<SocketStream> far = domain_.TakeAuthPeer(kLongWaitMs);
      // Deliver only borrows the stream, which is destroyed when this lambda returns. If no peer
      // turned up within the wait, nothing is delivered.
      if (far) host->Reception()->Deliver(far.get());
    });
    const int result = broker_.Authenticate();
    // Joined before returning, since the thread uses this object and the host pointer.
    reception.join();
    return result;
  }

  const std::string peer_name;
  // Stays zeroed until the broker signals an authentication response.
  QVBroker::AuthResponseType response{};

 private:
  // Declared before broker_, so it is destroyed after it; the target record given to the broker
  // points here.
  FakeDomain domain_{"LiveDomain_ConferenceClient"};
  QVBroker broker_;
};

class ConferenceThroughPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The host is a singleton shared by the tests, so state such as joiners or an administrator
    // could otherwise carry over from one to the next.
    host_->ResetForTesting();
    observer_ = std::make_unique<ConferenceObserverRecorder>();
    player_ = std::make_unique<QVPlayer>();
    ASSERT_TRUE(player_->InitAndStart(&exec_));
    player_->LoginDomain(kHostDomainName, "u", "p", kDomainNotification);
    // The domain shows up some time after LoginDomain, hence the polling before front() is read.
    ASSERT_TRUE(qvtest::WaitUntil([this] { return !player_->GetBroker()->GetDomains().empty(); }));
    domain_ = static_cast<FakeDomain*>(player_->GetBroker()->GetDomains().front());
    player_->StartService();
    ASSERT_TRUE(journal_.WaitFor("CHECKPOINT", kQVCheckPoint_Listening));
  }
  void TearDown() override {
    if (player_ != nullptr) {
      player_->StopService();
      EXPECT_TRUE(journal_.WaitFor("CHECKPOINT", kQVCheckPoint_StoppedListening));
      EXPECT_TRUE(qvtest::WaitUntil([this] { return player_->GetPlaybackControllers().empty(); }));
      // The exec thread stops only after the controllers it hosts are gone, and before the player
      // is destroyed, so no work left on it can reach a dead player.
      exec_.Stop();
      player_.reset();
    }
    observer_.reset();
    host_->ResetForTesting();
  }

  // Logs |joiner| in and waits until its controller has registered it (its
  // services are bound by then); the far end of the host's command-receive channel
  // comes back in |peer_end| (when given), with the host's near end delivering
  // read events.
  int LogIn(Joiner* joiner, SocketStream** peer_end = nullptr) {
    // Both counts are taken before authenticating, so the waits below look for a change and not
    // for an earlier login's result. When alpha logs in again, one join is already recorded and
    // the wait is for the second.
    const int setups = domain_->SetupCount();
    const std::vector<int> before = observer_->StatusesOf(joiner->peer_name);
    const int joins = static_cast<int>(
        std::count(before.begin(), before.end(), QVConferenceObserver::kJoinerJoined));
    const int result = joiner->Authenticate(domain_);
    // A refused joiner gets no channels and no registration to wait for; *peer_end is left
    // untouched.
    if (result != kQVBroker_Accepted) return result;
    EXPECT_TRUE(qvtest::WaitUntil(
        [&] { return domain_->SetupCount() == setups + 1 && domain_->LastHub() != nullptr; }));
    // The read events must not begin while the player still connects the services.
    EXPECT_TRUE(
        observer_->WaitFor(QVConferenceObserver::kJoinerJoined, joiner->peer_name, joins + 1));
    auto* near_end = static_cast<SocketStream*>(domain_->LastHub()->GetStream(CT_COMMAND_RECEIVE));
    if (near_end != nullptr) near_end->StartReadEvents();
    if (peer_end != nullptr) *peer_end = domain_->PeerEnd(CT_COMMAND_RECEIVE);
    return result;
  }

  QVConferenceHost* host_ = QVConferenceHost::GetInstance();
  qvtest::ScopedSetting user_{QVPlayerConfiguration::GetInstance(), kQVDesktopUserName,
                              QVObj(kUser)};
  qvtest::ScopedSetting code_{QVPlayerConfiguration::GetInstance(), kQVDesktopPassword,
                              QVObj(kCode)};
  // Declared before checkpoints_, which holds a pointer to it.
  qvtest::EventJournal journal_;
  qvtest::CheckpointRecorder checkpoints_{&journal_};
  std::unique_ptr<ConferenceObserverRecorder> observer_;  // made after the host's reset
  // Declared before player_, which is started with its address.
  talk_base::Thread exec_;
  std::unique_ptr<QVPlayer> player_;
  // Borrowed from the player's broker; set in SetUp.
  FakeDomain* domain_ = nullptr;
};

// Returns the default feature from the first join recorded for this id, or -1 if there is none. A
// later join under the same id is not looked at.
int32_t DefaultFeatureHeard(const ConferenceObserverRecorder& observer, const std::string& id) {
  for (ConferenceObserverRecorder::Heard heard : observer.Calls()) {
    if (heard.status == QVConferenceObserver::kJoinerJoined &&
        std::string(heard.info["JoinerID"].ToCString()) == id) {
      return heard.info["DefaultFeature"].ToInt32();
    }
  }
  return -1;
}

TEST_F(ConferenceThroughPlayerTest, JoinersAreRegisteredUntilTheirSessionsEnd) {
  Joiner alpha("alpha", 0);
  SocketStream* alphaPeer = nullptr;
  ASSERT_EQ(LogIn(&alpha, &alphaPeer), kQVBroker_Accepted);
  ASSERT_NE(alphaPeer, nullptr);
  ASSERT_TRUE(observer_->WaitFor(QVConferenceObserver::kJoinerJoined, "alpha"));
  // A feature flag of 0 in the request is announced as default feature 1.
  EXPECT_EQ(DefaultFeatureHeard(*observer_, "alpha"), 1);
  EXPECT_EQ(alpha.response.AdminExist, 0);

  // An administrator now: the next joiner is told.
  ASSERT_TRUE(host_->CheckAdminPassword(2, "Melvorith"));
  Joiner beta("beta", kQVFeature_Desktop | kQVFeature_PushDesktop);
  ASSERT_EQ(LogIn(&beta), kQVBroker_Accepted);
  ASSERT_TRUE(observer_->WaitFor(QVConferenceObserver::kJoinerJoined, "beta"));
  EXPECT_EQ(DefaultFeatureHeard(*observer_, "beta"), 5);
  EXPECT_EQ(beta.response.AdminExist, 1);
  EXPECT_TRUE(qvtest::WaitUntil([this] { return player_->GetPlaybackControllers().size() == 2; }));

  // Alpha's session ends: its controller ends and the id is free again.
  alphaPeer->Close();
  ASSERT_TRUE(observer_->WaitFor(QVConferenceObserver::kJoinerLeft, "alpha"));
  EXPECT_TRUE(qvtest::WaitUntil([this] { return player_->GetPlaybackControllers().size() == 1; }));
  EXPECT_TRUE(qvtest::WaitUntil([this] { return domain_->ReleasedHubCount() == 1; }));
  EXPECT_TRUE(host_->IsJoinerExist("beta"));
  Joiner alphaAgain("alpha", 2);
  ASSERT_EQ(LogIn(&alphaAgain), kQVBroker_Accepted);
  // Joins are counted over the whole test, so a count of 1 would already be met by alpha's first
  // session.
  ASSERT_TRUE(observer_->WaitFor(QVConferenceObserver::kJoinerJoined, "alpha", 2));

  // Beta again while its first session lasts: the older controller is kicked.
  Joiner betaAgain("beta", 1);
  ASSERT_EQ(LogIn(&betaAgain), kQVBroker_Accepted);
  ASSERT_TRUE(observer_->WaitFor(QVConferenceObserver::kJoinerJoined, "beta", 2));
  // The order matters: the old session's leaving is reported before the new join, so the id is not
  // held twice.
  EXPECT_EQ(observer_->StatusesOf("beta"), (std::vector<int>{QVConferenceObserver::kJoinerJoined,
                                                             QVConferenceObserver::kJoinerLeft,
                                                             QVConferenceObserver::kJoinerJoined}));
  EXPECT_TRUE(qvtest::WaitUntil([this] { return player_->GetPlaybackControllers().size() == 2; }));

  // Stopping the service ends both.
  player_->StopService();
  ASSERT_TRUE(journal_.WaitFor("CHECKPOINT", kQVCheckPoint_StoppedListening));
  // Two leavings each: alpha's from the closed stream and from this stop, beta's from the kick and
  // from this stop.
  EXPECT_TRUE(observer_->WaitFor(QVConferenceObserver::kJoinerLeft, "alpha", 2));
  EXPECT_TRUE(observer_->WaitFor(QVConferenceObserver::kJoinerLeft, "beta", 2));
  EXPECT_FALSE(host_->IsJoinerExist("alpha"));
  EXPECT_FALSE(host_->IsJoinerExist("beta"));
}

TEST_F(ConferenceThroughPlayerTest, AJoinerWithoutAPeerNameIsRefused) {
  Joiner nameless("", 1);
  EXPECT_NE(nameless.Authenticate(domain_), kQVBroker_Accepted);
  EXPECT_TRUE(qvtest::WaitUntil([this] { return player_->GetPlaybackControllers().empty(); }));
  EXPECT_TRUE(observer_->Calls().empty());
  // The refusal comes before any channels are set up, so no hub is made for this joiner.
  EXPECT_EQ(domain_->SetupCount(), 0);
}

}  // namespace conference_through_player_test
