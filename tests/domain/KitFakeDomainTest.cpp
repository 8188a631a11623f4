// The kit's fake domain: log-in states, tracers, reception, authentication channel
// and channel set-up, as later tests of the player and the broker use them.
#include "support/kit/FakeDomain.h"

#include <gtest/gtest.h>

#include <vector>

#include "domain/QVStreamHub.h"
#include "support/kit/FakeReception.h"
#include "support/kit/FakeTracer.h"
#include "support/kit/KitTime.h"
#include "support/kit/LoopbackListener.h"
#include "support/kit/MapStreamHub.h"
#include "support/kit/SocketStream.h"

namespace {

using qvtest::FakeDomain;
using qvtest::kLongWaitMs;
using qvtest::kLongWaitSeconds;
using qvtest::SocketStream;
using talk_base::SR_SUCCESS;

// Sends |text| one way and checks that it arrives whole.
void ExpectCarries(QVStream* from, QVStream* to, const std::string& text) {
  // The last two arguments are seconds and microseconds, so this write may take one second. A
  // failed ASSERT leaves only this helper, and the calling test goes on.
  ASSERT_EQ(from->WriteWithTimeout(text.data(), text.size(), nullptr, nullptr, 1, 0), SR_SUCCESS);
  std::string got(text.size(), '\0');
  // Asks for exactly as many bytes as were sent, so the call returns without waiting for the
  // stream to end. Surplus bytes would stay unread and unnoticed.
  ASSERT_EQ(to->ReadWithTimeout(got.data(), got.size(), nullptr, nullptr, kLongWaitSeconds, 0),
            SR_SUCCESS);
  EXPECT_EQ(got, text);
}

TEST(FakeDomainTest, LoginAndLogoutReportTheirStates) {
  FakeDomain domain("LiveDomain_Lan");
  std::vector<int> states;
  domain.SignalDomainState.connect([&](QVLiveDomain* d, int state) {
    EXPECT_EQ(d, &domain);
    states.push_back(state);
  });
  EXPECT_EQ(domain.GetName(), "LiveDomain_Lan");
  ASSERT_TRUE(domain.Init());
  ASSERT_TRUE(domain.Login("account", "secret"));
  EXPECT_EQ(domain.LoginUser(), "account");
  ASSERT_TRUE(domain.Logout());
  // The whole round trip is compared as one list, so a missing, repeated or reordered signal
  // fails: log-in gives 2 then 1, log-out gives 3 then 0.
  EXPECT_EQ(states, (std::vector<int>{2, 1, 3, 0}));

  states.clear();
  // The signalled states and the returned result are scripted separately, so a failed log-in needs
  // both calls.
  domain.SetLoginStates({kQVDomainLoggingIn, kQVDomainLoginFailed});
  domain.SetLoginResult(false);
  EXPECT_FALSE(domain.Login("account", "wrong"));
  EXPECT_EQ(states, (std::vector<int>{2, 4}));
}

TEST(FakeDomainTest, OneTracerPerKindAndAReception) {
  FakeDomain domain;
  QVPeerTracer* scan = domain.GetPeerTracer(kQVTracerBroadcast);
  ASSERT_NE(scan, nullptr);
  // Asking again for the same kind must give the same object, so that handlers connected to it
  // earlier still matter.
  EXPECT_EQ(domain.GetPeerTracer(kQVTracerBroadcast), scan);
  EXPECT_NE(domain.GetPeerTracer(kQVTracerDirectProbe), scan);
  EXPECT_EQ(domain.GetPeerTracer(2), nullptr);
  // Switching a kind off also hides a tracer that was already handed out a few lines above.
  domain.SetHasTracer(kQVTracerDirectProbe, false);
  EXPECT_EQ(domain.GetPeerTracer(kQVTracerDirectProbe), nullptr);

  ASSERT_NE(domain.GetPeerReception(), nullptr);
  QVStream* delivered = nullptr;
  domain.GetPeerReception()->SignalIncomingStream.connect([&](QVLiveDomain* d, QVStream* s) {
    EXPECT_EQ(d, &domain);
    delivered = s;
  });
  auto pair = SocketStream::CreateSocketPair();
  // Deliver emits the signal before it returns, so the result can be checked at once. The pair
  // still owns the stream here, so the handler only notes the pointer.
  domain.Reception()->Deliver(pair.first.get());
  EXPECT_EQ(delivered, pair.first.get());
  domain.SetHasReception(false);
  EXPECT_EQ(domain.GetPeerReception(), nullptr);
}

TEST(FakeDomainTest, AuthChannelOverASocketPair) {
  FakeDomain domain;
  BelongingsRecord target;
  target.m_Name = "Receiver";
  // The caller owns the returned channel. The fake keeps the other end of the pair until
  // TakeAuthPeer hands it over, ownership included.
  std::unique_ptr<QVStream> auth(domain.GetPeerAuthChannel(target, 0));
  ASSERT_NE(auth, nullptr);
  std::unique_ptr<SocketStream> peer = domain.TakeAuthPeer(kLongWaitMs);
  ASSERT_NE(peer, nullptr);
  ExpectCarries(auth.get(), peer.get(), "request");
  ExpectCarries(peer.get(), auth.get(), "answer");
  EXPECT_EQ(domain.CurrentPeer().m_Name, "Receiver");
  EXPECT_EQ(domain.AuthChannelCalls(), 1);
  // The one peer was already taken, so a wait of 0 ms comes back empty.
  EXPECT_EQ(domain.TakeAuthPeer(0), nullptr);
}

TEST(FakeDomainTest, AuthChannelOverLoopbackTcp) {
  FakeDomain domain;
  domain.SetAuthMode(FakeDomain::AuthMode::kLoopbackTcp);
  qvtest::LoopbackListener receiver;
  ASSERT_TRUE(receiver.IsListening());
  BelongingsRecord target;
  target.m_Address = "127.0.0.1";
  // The port is whatever the listener was given, so the target record has to be filled in after
  // the listener is up.
  target.m_Port = receiver.Port();
  std::unique_ptr<QVStream> auth(domain.GetPeerAuthChannel(target, 2000));
  ASSERT_NE(auth, nullptr);
  EXPECT_EQ(domain.LastAuthTimeoutMs(), 2000u);
  std::unique_ptr<SocketStream> peer = receiver.Accept(kLongWaitMs);
  ASSERT_NE(peer, nullptr);
  ExpectCarries(auth.get(), peer.get(), "request");

  receiver.Close();
  EXPECT_EQ(domain.GetPeerAuthChannel(target, 500), nullptr);  // nobody listens
  domain.SetAuthMode(FakeDomain::AuthMode::kUnreachable);
  EXPECT_EQ(domain.GetPeerAuthChannel(target, 0), nullptr);
}

TEST(FakeDomainTest, ChannelSetupOpensTheAvailableTypes) {
  FakeDomain domain;
  // The opened set is the overlap of available and wanted types: 0x78 and 0x98 share 0x18. Type
  // 0x80 is wanted but not available and is left out without an error; 0x20 and 0x40 are available
  // but were not asked for.
  domain.SetAvailableChannels(0x8 | 0x10 | 0x20 | 0x40);
  // Odd starting values prove that the call writes both outputs, even on success.
  unsigned opened = 77;
  int error = 5;
  QVStreamHub* hub = domain.SetupChannels(6619, 0x8 | 0x10 | 0x80, &opened, 42, &error);
  ASSERT_NE(hub, nullptr);
  EXPECT_EQ(opened, 0x18u);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(domain.LastChannelPort(), 6619);
  EXPECT_EQ(domain.LastChannelId(), 42u);
  EXPECT_EQ(hub->GetStream(0x80), nullptr);
  ASSERT_NE(hub->GetStream(0x10), nullptr);
  ExpectCarries(hub->GetStream(0x10), domain.PeerEnd(0x10), "command");
  ExpectCarries(domain.PeerEnd(0x8), hub->GetStream(0x8), "return");
  // Release leads back to the domain, which counts it; the hub must not be used afterwards.
  hub->Release();
  EXPECT_EQ(domain.ReleasedHubCount(), 1);
}

TEST(FakeDomainTest, ChannelSetupFailures) {
  FakeDomain domain;
  unsigned opened = 9;
  int error = 0;
  domain.SetChannelFailure(12);
  // A scripted failure comes back unchanged as the error, and the opened mask is reset from 9 to
  // 0.
  EXPECT_EQ(domain.SetupChannels(6619, 0x4000, &opened, 1, &error), nullptr);
  EXPECT_EQ(opened, 0u);
  EXPECT_EQ(error, 12);
  domain.SetChannelFailure(0);
  domain.SetAvailableChannels(0x8);
  // Without a scripted failure, a request that shares no type with the available ones (0x2 against
  // 0x8) still fails, with error -1.
  EXPECT_EQ(domain.SetupChannels(6619, 0x2, &opened, 1, &error), nullptr);
  EXPECT_EQ(error, -1);
  EXPECT_EQ(domain.SetupChannels(0x2, &opened), nullptr);
  EXPECT_EQ(domain.OpenHostChannels(0x2, &opened, domain.NextSerial()), nullptr);
  // Failed calls count too, and so do all forms: two long SetupChannels, one short one and one
  // OpenHostChannels make 4.
  EXPECT_EQ(domain.SetupCount(), 4);
  // The first serial was used up as an argument of OpenHostChannels above, so this second call
  // gives 2.
  EXPECT_EQ(domain.NextSerial(), 2u);
  EXPECT_EQ(domain.CreateGroup("QV_LanDomain_Group_Unicast"), nullptr);
}

TEST(FakeDomainTest, ForeignHubIsNotDeleted) {
  FakeDomain domain;
  qvtest::MapStreamHub foreign;
  // The foreign hub lives on the stack, so deleting it would be undefined behaviour. The fake must
  // leave a hub it did not make alone and not count it.
  domain.ReleaseStreamHub(&foreign);
  EXPECT_EQ(domain.ReleasedHubCount(), 0);
}

}  // namespace
