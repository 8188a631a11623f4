#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "domain/ProxyStreamHub.h"
#include "support/kit/MapStreamHub.h"
#include "support/kit/ScriptedStream.h"

namespace {

using qvtest::MapStreamHub;
using qvtest::ScriptedStream;

TEST(ProxyStreamHubTest, LendsTheTargetsStreamsWithoutGivingThemBack) {
  MapStreamHub target;
  auto* stream = target.Adopt(0x8, std::make_unique<ScriptedStream>());
  int owner = 0;
  {
    ProxyStreamHub proxy(&target, &owner);
    EXPECT_EQ(proxy.GetOwner(), &owner);
    EXPECT_EQ(proxy.GetTarget(), &target);
    EXPECT_EQ(proxy.GetStream(0x8), stream);
    EXPECT_EQ(proxy.GetStream(0x10), nullptr);
    proxy.ReturnConnectedStream(stream);
    proxy.Release();
    EXPECT_EQ(target.GetStream(0x8), stream);
    EXPECT_EQ(target.ReturnCount(), 0);
    EXPECT_EQ(target.ReleaseCount(), 0);
    EXPECT_FALSE(proxy.HoldOn(0));
    EXPECT_FALSE(target.IsHolding());

    std::vector<bool> relayed;
    proxy.SignalOverAliveResponeDelayThreshold.connect(
        [&relayed](bool over) { relayed.push_back(over); });
    target.SignalOverAliveResponeDelayThreshold(true);
    target.SignalOverAliveResponeDelayThreshold(false);
    EXPECT_EQ(relayed, (std::vector<bool>{true, false}));

    proxy.CloseAllStreams();
    EXPECT_EQ(stream->GetState(), talk_base::SS_CLOSED);
  }
  // Gone, the proxy hears nothing more and left the target as it was.
  target.SignalOverAliveResponeDelayThreshold(true);
  EXPECT_EQ(target.GetStream(0x8), stream);
}

TEST(ProxyStreamHubTest, WithoutATargetItHasNoStreams) {
  ProxyStreamHub proxy(nullptr, nullptr);
  EXPECT_EQ(proxy.GetStream(0x8), nullptr);
  proxy.CloseAllStreams();
}

}  // namespace
