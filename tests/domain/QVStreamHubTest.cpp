/*
 * Exercises the stream hub at three levels: the base class's own answers through a bare subclass,
 * a fake domain's hub that is destroyed on Release, and a map-backed hub that lists streams by
 * type bit. Much of it is about ownership. A listed stream carries one reference of the hub's,
 * holders add theirs with AddRef, and the stream dies when the last is dropped, whichever side
 * drops it. Destruction is observed through SetOnDestroyed callbacks, so the counters they write
 * must outlive the hub.
 */
#include "domain/QVStreamHub.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "support/kit/FakeDomain.h"
#include "support/kit/KitTime.h"
#include "support/kit/MapStreamHub.h"
#include "support/kit/ScriptedStream.h"
#include "support/kit/SocketStream.h"

namespace {

using qvtest::FakeDomain;
using qvtest::MapStreamHub;
using qvtest::ScriptedStream;
using talk_base::SR_EOS;

// Overrides only what QVStreamHub leaves pure.
class BareHub : public QVStreamHub {
 public:
  using QVStreamHub::QVStreamHub;
  void Release() override {}
  QVStream* GetStream(unsigned) override { return nullptr; }
  void ReturnConnectedStream(QVStream*) override {}
};

TEST(QVStreamHubTest, BaseDefaults) {
  int owner = 0;
  BareHub hub(&owner);
  EXPECT_EQ(hub.GetOwner(), &owner);
  hub.SetOwner(nullptr);
  EXPECT_EQ(hub.GetOwner(), nullptr);
  // The base supports no holding, so Continue below must be harmless with no hold in place.
  EXPECT_FALSE(hub.HoldOn(0));
  hub.Continue();
  hub.CloseAllStreams();
  EXPECT_FALSE(hub.BindPeer(talk_base::SocketAddress("127.0.0.1", 6619), 3));
  int error = 77;
  EXPECT_EQ(hub.RequestConnectedStream(QVStream::kOperationModeEvent, 0x8, 0x10, 1, &error),
            nullptr);
  EXPECT_FALSE(hub.SetFlag());
  EXPECT_FALSE(hub.ClearFlag());
  ScriptedStream stream;
  EXPECT_FALSE(hub.AddStream(0x8, &stream));
  EXPECT_FALSE(hub.RemoveStream(0x8, &stream));
}

TEST(QVStreamHubTest, ChannelSignalNamesAreTheSameSignals) {
  BareHub hub;
  unsigned seen_type = 0;
  hub.SignalChannelRequest.connect(
      [&](unsigned type, bool* accept, QVStream::OperationMode* mode, int) {
        seen_type = type;
        *accept = true;
        *mode = QVStream::kOperationModeEvent;
      });
  // Both start at the opposite of what the handler sets, so the checks below pass just when the
  // handler ran through the other signal name.
  bool accept = false;
  QVStream::OperationMode mode = QVStream::kOperationModeBlocking;
  hub.SignalStreamRequest(0x4000, &accept, &mode, 1);
  EXPECT_EQ(seen_type, 0x4000u);
  EXPECT_TRUE(accept);
  EXPECT_EQ(mode, QVStream::kOperationModeEvent);
  EXPECT_EQ(&hub.SignalChannelAccepted, &hub.SignalStreamConnected);
}

// A domain's hub goes back to the domain, which destroys it: its streams close and
// the peer reads the end of the stream.
TEST(QVStreamHubTest, ReleaseHandsTheHubToItsDomain) {
  FakeDomain domain;
  unsigned opened = 0;
  QVStreamHub* hub = domain.SetupChannels(0x8 | 0x10, &opened);
  ASSERT_NE(hub, nullptr);
  // The opened mask has one bit per channel: 0x8 | 0x10 = 0x18.
  EXPECT_EQ(opened, 0x18u);
  EXPECT_EQ(hub->GetOwner(), &domain);
  qvtest::SocketStream* peer = domain.PeerEnd(0x8);
  ASSERT_NE(peer, nullptr);

  // The domain destroys the hub in this call, so the hub pointer must not be used afterwards.
  hub->Release();
  EXPECT_EQ(domain.ReleasedHubCount(), 1);
  EXPECT_EQ(domain.LastHub(), nullptr);
  char byte;
  size_t read = 0;
  EXPECT_EQ(peer->ReadWithTimeout(&byte, 1, &read, nullptr, qvtest::kLongWaitMs / 1000, 0),
            SR_EOS);
}

// A hub without a domain owner (as a proxy) ignores Release: hub and streams stay.
TEST(QVStreamHubTest, ReleaseOfAnOwnerlessHubLeavesItUntouched) {
  bool destroyed = false;  // before the hub, whose end destroys the stream
  MapStreamHub hub;
  auto stream = std::make_unique<ScriptedStream>();
  stream->SetOnDestroyed([&] { destroyed = true; });
  QVStream* kept = hub.Adopt(0x80, std::move(stream));
  hub.Release();
  EXPECT_EQ(hub.ReleaseCount(), 1);
  EXPECT_EQ(hub.GetStream(0x80), kept);
  EXPECT_FALSE(destroyed);
}

TEST(QVStreamHubTest, ReturnedStreamIsDeletedUnlessReferenced) {
  int destroyed = 0;
  MapStreamHub hub;
  auto first = std::make_unique<ScriptedStream>();
  first->SetOnDestroyed([&] { ++destroyed; });
  auto second = std::make_unique<ScriptedStream>();
  second->SetOnDestroyed([&] { ++destroyed; });
  QVStream* plain = hub.Adopt(0x2, std::move(first));
  QVStream* held = hub.Adopt(0x4, std::move(second));
  // The count is now 2, the hub's reference and this one. Returning the stream drops it to 1, and
  // the Release at the end to 0, which deletes it.
  held->AddRef();

  hub.ReturnConnectedStream(plain);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(hub.GetStream(0x2), nullptr);

  hub.ReturnConnectedStream(held);
  EXPECT_EQ(destroyed, 1);  // its holder still has it
  EXPECT_EQ(hub.GetStream(0x4), nullptr);
  held->Release();
  EXPECT_EQ(destroyed, 2);
}

// The hub holds a reference of its own: a holder's AddRef and Release of a listed
// stream never free it under the hub, and neither does a holder's Release racing
// the hub's disposal.
TEST(QVStreamHubTest, HoldersNeverFreeAListedStream) {
  std::atomic<int> destroyed{0};  // before the hub, whose end destroys its streams
  MapStreamHub hub;
  auto owned = std::make_unique<ScriptedStream>();
  owned->SetOnDestroyed([&] { ++destroyed; });
  QVStream* stream = hub.Adopt(0x20, std::move(owned));
  stream->AddRef();
  stream->Release();
  EXPECT_EQ(destroyed.load(), 0);
  ASSERT_EQ(hub.GetStream(0x20), stream);
  size_t written = 0;
  EXPECT_EQ(stream->WriteWithTimeout("x", 1, &written, nullptr, 1, 0), talk_base::SR_SUCCESS);

  for (int run = 0; run < 200; ++run) {
    auto next = std::make_unique<ScriptedStream>();
    next->SetOnDestroyed([&] { ++destroyed; });
    QVStream* listed = hub.Adopt(0x40, std::move(next));
    // Taken before the thread starts, so the count is 2 when the two drops race; in either order
    // the second one deletes the stream.
    listed->AddRef();
    std::thread holder([listed] { listed->Release(); });
    hub.ReturnConnectedStream(listed);
    holder.join();
    // Exactly one deletion a run: the first run ends at 1, the last at 200. The stream under 0x20
    // stays listed and adds nothing.
    ASSERT_EQ(destroyed.load(), run + 1);
  }
}

// A stream kept with AddRef outlives the hub that made it.
TEST(QVStreamHubTest, ReferencedStreamOutlivesItsHub) {
  FakeDomain domain;
  QVStreamHub* hub = domain.SetupChannels(0x20, nullptr);
  ASSERT_NE(hub, nullptr);
  QVStream* stream = hub->GetStream(0x20);
  ASSERT_NE(stream, nullptr);
  // Must come before the hub's Release, which would otherwise drop the last reference and leave
  // this pointer dangling.
  stream->AddRef();
  hub->Release();
  ASSERT_EQ(domain.ReleasedHubCount(), 1);
  EXPECT_EQ(stream->GetState(), talk_base::SS_OPEN);
  size_t written = 0;
  EXPECT_EQ(stream->WriteWithTimeout("x", 1, &written, nullptr, 1, 0), talk_base::SR_SUCCESS);
  stream->Release();
}

TEST(QVStreamHubTest, HoldOnHoldsAllButTheKeptTypes) {
  MapStreamHub hub;
  QVStream* media = hub.Adopt(0x80, std::make_unique<ScriptedStream>());
  QVStream* command = hub.Adopt(0x8, std::make_unique<ScriptedStream>());
  // The argument is a mask of types to leave running: 0x8 keeps the command stream going while
  // 0x80 is held. A second call during a hold returns false.
  ASSERT_TRUE(hub.HoldOn(0x8));
  EXPECT_FALSE(hub.HoldOn(0x8));
  char byte;
  int error = 0;
  // The timeout is 0 s plus 1000 µs, so 1 ms. The error code tells a held stream from one that
  // merely has no data.
  EXPECT_EQ(media->ReadWithTimeout(&byte, 1, nullptr, &error, 0, 1000), talk_base::SR_BLOCK);
  EXPECT_EQ(error, kQVStreamErrorHeld);
  static_cast<ScriptedStream*>(command)->PushData("c");
  EXPECT_EQ(command->ReadWithTimeout(&byte, 1, nullptr, &error, 1, 0), talk_base::SR_SUCCESS);
  hub.Continue();
  static_cast<ScriptedStream*>(media)->PushData("m");
  EXPECT_EQ(media->ReadWithTimeout(&byte, 1, nullptr, &error, 1, 0), talk_base::SR_SUCCESS);
}

}  // namespace
