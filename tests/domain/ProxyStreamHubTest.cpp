#include "domain/ProxyStreamHub.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "support/kit/MapStreamHub.h"
#include "support/kit/ScriptedStream.h"

namespace proxy_stream_hub_test {

using qvtest::MapStreamHub;
using qvtest::ScriptedStream;

// A target that emits its over-delay signal under a lock of its own, as a hub
// serving from its own threads does.
class LockingHub : public MapStreamHub {
 public:
  std::recursive_mutex* GetSignalLock() override { return &lock_; }
  void EmitDelay(bool over) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    SignalOverAliveResponeDelayThreshold(over);
  }

 private:
  std::recursive_mutex lock_;
};

TEST(ProxyStreamHubTest, LendsStreamsButKeepsThemWithTheTarget) {
  MapStreamHub target;
  QVStream* audio = target.Adopt(0x2, std::make_unique<ScriptedStream>());
  int owner = 0;
  ProxyStreamHub proxy(&target, &owner);
  EXPECT_EQ(proxy.GetOwner(), &owner);
  EXPECT_EQ(proxy.GetTarget(), &target);
  EXPECT_EQ(proxy.GetStream(0x2), audio);
  EXPECT_EQ(proxy.GetStream(0x80), nullptr);

  // Neither the proxy's Release nor its returns reach the target.
  proxy.Release();
  proxy.ReturnConnectedStream(audio);
  EXPECT_EQ(target.ReleaseCount(), 0);
  EXPECT_EQ(target.ReturnCount(), 0);
  EXPECT_EQ(target.GetStream(0x2), audio);

  // The base answers: nothing is held, requested or listed through a proxy.
  EXPECT_FALSE(proxy.HoldOn(0x4000));
  EXPECT_FALSE(target.IsHolding());
  proxy.Continue();
  EXPECT_FALSE(proxy.BindPeer(talk_base::SocketAddress("127.0.0.1", 1), 1));
  int error = 0;
  EXPECT_EQ(proxy.RequestConnectedStream(QVStream::kOperationModeEvent, 0x8, 0x10, 1, &error),
            nullptr);
  ScriptedStream other;
  EXPECT_FALSE(proxy.AddStream(0x4, &other));
  EXPECT_FALSE(proxy.RemoveStream(0x2, audio));
  EXPECT_FALSE(proxy.SetFlag());
  EXPECT_FALSE(proxy.ClearFlag());

  // CloseAllStreams reaches the target's streams.
  proxy.CloseAllStreams();
  char byte = 0;
  int read_error = 0;
  EXPECT_EQ(audio->ReadWithTimeout(&byte, 1, nullptr, &read_error, 0, 1000), talk_base::SR_ERROR);
  EXPECT_EQ(read_error, kQVStreamErrorClosed);
}

TEST(ProxyStreamHubTest, WithoutATargetServesNothing) {
  ProxyStreamHub proxy(nullptr, nullptr);
  EXPECT_EQ(proxy.GetStream(0x2), nullptr);
  EXPECT_EQ(proxy.GetSignalLock(), nullptr);
  proxy.CloseAllStreams();
  proxy.Release();
}

TEST(ProxyStreamHubTest, RelaysTheTargetsDelayWhileProxiesComeAndGo) {
  LockingHub target;
  std::vector<bool> relayed;
  {
    ProxyStreamHub proxy(&target, nullptr);
    EXPECT_EQ(proxy.GetSignalLock(), target.GetSignalLock());
    proxy.SignalOverAliveResponeDelayThreshold.connect([&](bool over) { relayed.push_back(over); });
    target.EmitDelay(true);
    target.EmitDelay(false);
  }
  // Gone: the target is untouched and emits to nobody.
  target.EmitDelay(true);
  EXPECT_EQ(relayed, (std::vector<bool>{true, false}));

  // The target emits from a thread of its own while proxies are made and dropped.
  std::atomic<bool> done{false};
  std::thread emitter([&] {
    while (!done.load()) target.EmitDelay(true);
  });
  for (int i = 0; i < 200; ++i) ProxyStreamHub passing(&target, nullptr);
  done = true;
  emitter.join();
}

}  // namespace proxy_stream_hub_test
