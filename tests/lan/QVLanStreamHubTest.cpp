// The LAN stream hub over loopback: its cache (aliases, newest first, ownership),
// requested and accepted channels, host servers, and holds: the kept sets, what a
// hold drops, a thousand holds in a row, and holds whose thread misses its bounds.
#include "lan/QVLanStreamHub.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/QVAsyncSocket.h"
#include "core/QVSocketManager.h"
#include "domain/ChannelType.h"
#include "lan/LanStreamHoldOn.h"
#include "lan/QVLanChannelCreator.h"
#include "lan/QVLanStream.h"
#include "support/FreeLoopbackPort.h"
#include "support/ReturnsWithin.h"
#include "support/ScopedJoin.h"
#include "support/kit/KitTime.h"
#include "support/kit/ScriptedStream.h"
#include "support/lan/LanTestEnvironment.h"
#include "support/lan/LanTestListener.h"
#include "support/lan/RecordingAcceptor.h"
#include "support/lan/ScopedLanChannelCreator.h"
#include "wire/QVLanChannelRequest.h"

// Named apart from the other test files' helpers (unity builds).
namespace lan_stream_hub_test {

using lantest::LanTestListener;
using lantest::LanTestOptions;
using lantest::PendingBytes;
using lantest::ReadText;
using lantest::SendText;
using qvtest::kLongWaitMs;
using qvtest::Stopwatch;
using qvtest::WaitUntil;
using talk_base::SR_BLOCK;
using talk_base::SR_SUCCESS;

const uint32_t kLoopback = 0x7F000001;

// A hub with plain TCP streams of several types to a listener of the test, whose
// far ends the test keeps.
class HubWithStreams {
 public:
  explicit HubWithStreams(const QVLanDomainOptions& options = LanTestOptions())
      : hub_(std::make_unique<QVLanStreamHub>(static_cast<QVLiveDomain*>(nullptr), options)) {}
  ~HubWithStreams() {
    hub_.reset();
    far_.clear();
  }
  // A new connection cached under |type|; its far end is kept under |type|.
  QVLanStream* Add(unsigned type) {
    auto* stream = static_cast<QVLanStream*>(hub_->RequestStream(type, listener_.Address()));
    if (stream == nullptr) return nullptr;
    far_[type] = listener_.Accept(kLongWaitMs, LanTestOptions().stream);
    return far_[type] ? stream : nullptr;
  }
  QVLanStreamHub* hub() { return hub_.get(); }
  QVLanStream* far(unsigned type) { return far_[type].get(); }
  const LanTestListener& listener() const { return listener_; }

 protected:
  QVSocketManager far_manager_;  // outlives the far ends
  LanTestListener listener_{&far_manager_};
  std::map<unsigned, std::unique_ptr<QVLanStream>> far_;
  std::unique_ptr<QVLanStreamHub> hub_;
};

// ---- The kept sets of a hold ----

struct KeptCase {
  const char* name;
  unsigned mask;
  unsigned kept;
};

void PrintTo(const KeptCase& c, std::ostream* os) { *os << c.name; }

const unsigned kCachedTypes[] = {CT_AUDIO,         CT_REMOTE_INPUT,  CT_COMMAND_RECEIVE,
                                 CT_COMMAND_SEND,  CT_DATA_RECEIVE,  CT_DATA_SEND,
                                 CT_VIDEO_SLICE_0, CT_VIDEO_SLICE_1, CT_MESSAGE_TRANSPORTER};

const KeptCase kKeptCases[] = {
    {"transporter", 0x4000, 0x4000 | 0x8 | 0x10 | 0x20 | 0x40},
    {"slice0_and_pace", 0x880, 0x80},
    {"pace_alone", 0x800, 0x80},
    {"audio_config_wins", 0x1001, 0x1000},
};

class HubKeptSetTest : public testing::TestWithParam<KeptCase> {};

TEST_P(HubKeptSetTest, HoldsEveryCachedTypeOutsideTheKeptSet) {
  const KeptCase& c = GetParam();
  EXPECT_EQ(QVLanStreamHub::KeptChannelTypes(c.mask), c.kept);
  HubWithStreams rig;
  std::map<unsigned, QVLanStream*> streams;
  for (unsigned type : kCachedTypes) {
    streams[type] = rig.Add(type);
    ASSERT_NE(streams[type], nullptr) << type;
  }
  ASSERT_TRUE(rig.hub()->HoldOn(c.mask));
  for (unsigned type : kCachedTypes) {
    EXPECT_EQ(streams[type]->IsHeld(), (type & c.kept) == 0) << "type " << type;
  }
  rig.hub()->Continue();
  for (unsigned type : kCachedTypes) EXPECT_FALSE(streams[type]->IsHeld()) << type;
}

INSTANTIATE_TEST_SUITE_P(Masks, HubKeptSetTest, testing::ValuesIn(kKeptCases));

// ---- The cache ----

TEST(LanStreamHubTest, AliasesNewestFirstAndWhatTheHubOwns) {
  HubWithStreams rig;
  QVLanStreamHub* hub = rig.hub();
  QVLanStream* audio = rig.Add(CT_AUDIO);
  QVLanStream* slice = rig.Add(CT_VIDEO_SLICE_0);
  ASSERT_TRUE(audio && slice);
  EXPECT_EQ(hub->GetStream(CT_AUDIO_CONFIG), audio);
  EXPECT_EQ(hub->GetStream(CT_PACE_CONTROL), slice);
  EXPECT_EQ(hub->GetStream(CT_BITRATE), nullptr);

  // The same type and address: the cached stream; another stream of the type is
  // newer and found first.
  EXPECT_EQ(hub->RequestStream(CT_AUDIO, rig.listener().Address()), audio);
  qvtest::ScriptedStream listed;
  EXPECT_TRUE(hub->AddStream(CT_AUDIO, &listed));
  EXPECT_FALSE(hub->AddStream(CT_AUDIO, &listed));
  EXPECT_EQ(hub->GetStream(CT_AUDIO_CONFIG), &listed);
  EXPECT_TRUE(hub->RemoveStream(CT_AUDIO, &listed));
  EXPECT_FALSE(hub->RemoveStream(CT_AUDIO, &listed));
  EXPECT_EQ(hub->GetStream(CT_AUDIO), audio);

  // A listed stream given back is forgotten, not deleted; a stream the hub does not
  // hold is left alone; an owned one is deleted (its peer reads the end).
  EXPECT_TRUE(hub->AddStream(CT_REMOTE_INPUT, &listed));
  hub->ReturnConnectedStream(&listed);
  EXPECT_EQ(hub->GetStream(CT_REMOTE_INPUT), nullptr);
  EXPECT_EQ(listed.GetState(), talk_base::SS_OPEN);
  qvtest::ScriptedStream stranger;
  hub->ReturnConnectedStream(&stranger);
  EXPECT_EQ(stranger.GetState(), talk_base::SS_OPEN);
  hub->ReturnConnectedStream(audio);
  EXPECT_EQ(hub->GetStream(CT_AUDIO), nullptr);
  char byte = 0;
  EXPECT_EQ(rig.far(CT_AUDIO)->ReadWithTimeout(&byte, 1, nullptr, nullptr, 2, 0),
            talk_base::SR_ERROR);

  // A stream a user holds outlives the hub's disposal; the user's last Release ends it.
  QVLanStream* held = rig.Add(CT_REMOTE_INPUT);
  ASSERT_NE(held, nullptr);
  held->AddRef();
  hub->ReturnConnectedStream(held);
  EXPECT_EQ(hub->GetStream(CT_REMOTE_INPUT), nullptr);
  ASSERT_TRUE(SendText(held, "still mine"));
  EXPECT_EQ(ReadText(rig.far(CT_REMOTE_INPUT), 10), "still mine");
  held->Release();
  EXPECT_EQ(rig.far(CT_REMOTE_INPUT)->ReadWithTimeout(&byte, 1, nullptr, nullptr, 2, 0),
            talk_base::SR_ERROR);

  // CloseAllStreams closes what stays cached.
  hub->CloseAllStreams();
  EXPECT_TRUE(slice->IsClosed());
  EXPECT_EQ(hub->GetStream(CT_VIDEO_SLICE_0), slice);
  // Neither bound nor given a peer: it has nobody to take channels from.
  EXPECT_FALSE(hub->SetFlag());
  EXPECT_TRUE(hub->IsFlagSet());
  EXPECT_TRUE(hub->ClearFlag());
  EXPECT_FALSE(hub->IsFlagSet());
}

TEST(LanStreamHubTest, TheCacheIsSafeFromManyThreads) {
  QVLanStreamHub hub(static_cast<QVLiveDomain*>(nullptr), LanTestOptions());
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < 4; ++t) {
    threads.emplace_back([&hub, t] {
      qvtest::ScriptedStream stream;
      const unsigned type = 1u << t;
      for (int i = 0; i < 500; ++i) {
        EXPECT_TRUE(hub.AddStream(type, &stream));
        EXPECT_EQ(hub.GetStream(type), &stream);
        hub.GetCacheSize();
        EXPECT_TRUE(hub.RemoveStream(type, &stream));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(hub.GetCacheSize(), 0u);
}

TEST(LanStreamHubTest, APlainStreamConnectsWithinTheOptionsBound) {
  // A listener with a full backlog of 0 drops further handshakes: the host is silent.
  QVSocketManager manager;
  LanTestListener full(&manager, 0);
  std::vector<std::unique_ptr<QVLanStream>> fillers;
  for (int i = 0; i < 3; ++i) {
    fillers.push_back(std::make_unique<QVLanStream>(manager.CreateAsyncSocket(SOCK_STREAM)));
    fillers.back()->Connect(full.Address(), nullptr, 0, 200000);
  }
  QVLanDomainOptions options = LanTestOptions();
  options.hubConnectMs = 300;
  QVLanStreamHub hub(static_cast<QVLiveDomain*>(nullptr), options);
  Stopwatch watch;
  EXPECT_EQ(hub.CreateSocketStream(full.Address()), nullptr);
  EXPECT_GE(watch.ElapsedMs(), 290);
  EXPECT_LT(watch.ElapsedMs(), kLongWaitMs);
  EXPECT_EQ(hub.RequestStream(CT_AUDIO, full.Address()), nullptr);
}

// ---- Channels through the channel creator ----

class HubChannelTest : public testing::Test {
 protected:
  void SetUp() override {
    creator_ = std::make_unique<lantest::ScopedLanChannelCreator>();
    ASSERT_TRUE(creator_->ok());
    id_ = static_cast<int32_t>(QVLanChannelCreator::NextChannelId());
  }
  void TearDown() override { creator_.reset(); }
  talk_base::SocketAddress CreatorAddress() const {
    return talk_base::SocketAddress("127.0.0.1", creator_->Port());
  }

  QVSocketManager manager_;  // serves the accepted far ends; outlives them
  std::unique_ptr<lantest::ScopedLanChannelCreator> creator_;
  int32_t id_ = 0;
};

TEST_F(HubChannelTest, KindOneReusesTheCacheKindTwoAlwaysOpensANewChannel) {
  lantest::RecordingAcceptor acceptor(&manager_, LanTestOptions().stream);
  ASSERT_TRUE(QVLanChannelCreator::RegisterCurrentAcceptor(id_, &acceptor, kLoopback));
  QVLanStreamHub hub(static_cast<QVLiveDomain*>(nullptr), LanTestOptions());

  int error = 0;
  EXPECT_EQ(hub.RequestConnectedStream(QVStream::kOperationModeEvent, CT_MESSAGE_TRANSPORTER,
                                       CT_MESSAGE_TRANSPORTER, 1, &error),
            nullptr);  // no peer yet
  EXPECT_EQ(error, -1);

  hub.SetRequestPeer(CreatorAddress(), id_);
  QVStream* first = hub.RequestConnectedStream(QVStream::kOperationModeEvent, CT_MESSAGE_TRANSPORTER,
                                               CT_MESSAGE_TRANSPORTER, 1, &error);
  ASSERT_NE(first, nullptr);
  auto far = acceptor.Take(kLongWaitMs);
  ASSERT_TRUE(far.stream);
  EXPECT_EQ(far.channelType, static_cast<uint32_t>(CT_MESSAGE_TRANSPORTER));
  EXPECT_EQ(far.kind, 1u);
  EXPECT_NE(hub.GetEventThread(), nullptr);  // mode 1 started the event thread

  EXPECT_EQ(hub.RequestConnectedStream(QVStream::kOperationModeEvent, CT_MESSAGE_TRANSPORTER,
                                       CT_MESSAGE_TRANSPORTER, 1, &error),
            first);
  EXPECT_EQ(acceptor.AcceptCalls(), 1);

  QVStream* second = hub.RequestConnectedStream(QVStream::kOperationModeEvent,
                                                CT_MESSAGE_TRANSPORTER, CT_MESSAGE_TRANSPORTER, 2,
                                                &error);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  auto again = acceptor.Take(kLongWaitMs);
  ASSERT_TRUE(again.stream);
  EXPECT_EQ(again.kind, 2u);
  EXPECT_EQ(hub.GetStream(CT_MESSAGE_TRANSPORTER), second);
  QVLanChannelCreator::UnregisterCurrentAcceptor(id_, &acceptor);
}

TEST_F(HubChannelTest, OnlyHostHubsRegisterAndOnlyTheirPeerIsAdmitted) {
  QVLanStreamHub host(static_cast<QVLiveDomain*>(nullptr), LanTestOptions());
  std::atomic<int> asked{0};
  {
    std::lock_guard<std::recursive_mutex> lock(*host.GetSignalLock());
    host.SignalChannelRequest.connect(
        [&](unsigned, bool* accept, QVStream::OperationMode* mode, int) {
          ++asked;
          *accept = true;
          *mode = QVStream::kOperationModeBlocking;
        });
  }
  EXPECT_TRUE(host.GetPeerAddress().IsNil());
  ASSERT_TRUE(host.BindPeer(talk_base::SocketAddress("127.0.0.1", 0), id_));
  EXPECT_EQ(host.GetChannelId(), id_);
  // The address it admits is the one it answers as its peer's.
  EXPECT_EQ(host.GetPeerAddress().IPAsString(), "127.0.0.1");
  // The id is taken: a second host hub cannot have it.
  QVLanStreamHub other(static_cast<QVLiveDomain*>(nullptr), LanTestOptions());
  EXPECT_FALSE(other.BindPeer(talk_base::SocketAddress("127.0.0.1", 0), id_));

  // A requesting hub with the same id (the peer's counter) registers nothing: its
  // requests, like every request for the id, reach the host hub.
  QVLanStreamHub requester(static_cast<QVLiveDomain*>(nullptr), LanTestOptions());
  requester.SetRequestPeer(CreatorAddress(), id_);
  int error = 0;
  ASSERT_NE(requester.RequestConnectedStream(QVStream::kOperationModeBlocking, CT_AUDIO, CT_AUDIO,
                                             1, &error),
            nullptr);
  ASSERT_TRUE(WaitUntil([&] { return host.GetStream(CT_AUDIO) != nullptr; }));
  EXPECT_EQ(asked.load(), 1);

  // Another source is refused before the hub is asked.
  EXPECT_EQ(lantest::RequestChannelFrom("127.0.0.5", creator_->Port(), id_, CT_REMOTE_INPUT, 1,
                                        kLongWaitMs),
            kQVChannelRefused);
  EXPECT_EQ(asked.load(), 1);
  EXPECT_EQ(host.GetStream(CT_REMOTE_INPUT), nullptr);
}

TEST_F(HubChannelTest, ARequestingHubTakesItsPeersChannelsOnlyWhileFlagged) {
  // The peer's counter drew the id; this host never issued it.
  const int32_t peerId = id_ + 1000;
  QVLanStreamHub requester(static_cast<QVLiveDomain*>(nullptr), LanTestOptions());
  std::atomic<int> asked{0};
  {
    std::lock_guard<std::recursive_mutex> lock(*requester.GetSignalLock());
    requester.SignalChannelRequest.connect(
        [&](unsigned, bool* accept, QVStream::OperationMode* mode, int) {
          ++asked;
          *accept = true;
          *mode = QVStream::kOperationModeBlocking;
        });
  }
  // Without a peer there is nobody to take channels from.
  EXPECT_FALSE(requester.SetFlag());
  requester.ClearFlag();
  requester.SetRequestPeer(talk_base::SocketAddress("127.0.0.1", 6619), peerId);
  const int port = creator_->Port();
  EXPECT_EQ(lantest::RequestChannelFrom("127.0.0.1", port, peerId, CT_REMOTE_INPUT, 1, kLongWaitMs),
            kQVChannelRefused);

  // Flagged: the peer's channels under its id, from its address only.
  ASSERT_TRUE(requester.SetFlag());
  EXPECT_EQ(lantest::RequestChannelFrom("127.0.0.5", port, peerId, CT_REMOTE_INPUT, 1, kLongWaitMs),
            kQVChannelRefused);
  EXPECT_EQ(asked.load(), 0);
  EXPECT_EQ(lantest::RequestChannelFrom("127.0.0.1", port, peerId, CT_REMOTE_INPUT, 1, kLongWaitMs),
            kQVChannelAccepted);
  ASSERT_TRUE(WaitUntil([&] { return requester.GetStream(CT_REMOTE_INPUT) != nullptr; }));
  EXPECT_EQ(asked.load(), 1);

  // Cleared: the id is free again, for a hub this host hosts under it.
  EXPECT_TRUE(requester.ClearFlag());
  EXPECT_EQ(lantest::RequestChannelFrom("127.0.0.1", port, peerId, CT_AUDIO, 1, kLongWaitMs),
            kQVChannelRefused);
  EXPECT_EQ(asked.load(), 1);
  QVLanStreamHub host(static_cast<QVLiveDomain*>(nullptr), LanTestOptions());
  ASSERT_TRUE(host.BindPeer(talk_base::SocketAddress("127.0.0.2", 0), peerId));
  // While the host hub has the id, the requesting hub cannot be flagged.
  EXPECT_FALSE(requester.SetFlag());
  requester.ClearFlag();
  EXPECT_EQ(host.GetChannelId(), peerId);
}

// ---- Host servers ----

TEST(LanStreamHubTest, HostServersTypeTheirConnectionsThroughTheListener) {
  auto hub = std::make_unique<QVLanStreamHub>(static_cast<QVLiveDomain*>(nullptr),
                                              LanTestOptions());
  const talk_base::SocketAddress address("127.0.0.1", qvtest::FreeLoopbackPort());
  ASSERT_TRUE(hub->StartHostServer(address));
  EXPECT_FALSE(hub->StartHostServer(address));
  std::atomic<int> heard{0};
  sigc::connection typing;
  {
    std::lock_guard<std::recursive_mutex> lock(*hub->GetSignalLock());
    typing = hub->SignalHostStreamAccepted.connect([&](QVStream*, unsigned* type) {
      ++heard;
      *type = CT_REMOTE_INPUT;
    });
  }
  // The blocking manager's waiter (the set-up thread in the product) serves the server.
  auto serveUntil = [&](const std::function<bool()>& done) {
    Stopwatch watch;
    while (!done() && watch.ElapsedMs() < kLongWaitMs) {
      hub->GetBlockingSocketManager()->WaitOrTimeout(50, true);
    }
    return done();
  };
  QVSocketManager client_manager;
  QVLanStream first(client_manager.CreateAsyncSocket(SOCK_STREAM));
  ASSERT_EQ(first.Connect(address, nullptr, 2, 0), QVLanStream::kConnected);
  ASSERT_TRUE(serveUntil([&] { return hub->GetStream(CT_REMOTE_INPUT) != nullptr; }));
  EXPECT_EQ(heard.load(), 1);

  // Without a listener the connection is cached under type 0.
  {
    std::lock_guard<std::recursive_mutex> lock(*hub->GetSignalLock());
    typing.disconnect();
  }
  QVLanStream second(client_manager.CreateAsyncSocket(SOCK_STREAM));
  ASSERT_EQ(second.Connect(address, nullptr, 2, 0), QVLanStream::kConnected);
  ASSERT_TRUE(serveUntil(
      [&] { return hub->GetStream(QVLanStreamHub::kDefaultHostStreamType) != nullptr; }));

  hub->StopHostServer(address);
  QVLanStream refused(client_manager.CreateAsyncSocket(SOCK_STREAM));
  EXPECT_EQ(refused.Connect(address, nullptr, 2, 0), QVLanStream::kConnectFailed);
  // A server left running goes with the hub.
  EXPECT_TRUE(hub->StartHostServer(address));
  hub.reset();
}

// ---- Holds ----

TEST(LanStreamHubTest, AHoldDropsThePeersBytesAndABlockedReaderReturnsAtOnce) {
  HubWithStreams rig;
  QVLanStream* video = rig.Add(CT_VIDEO_SLICE_0);
  ASSERT_NE(video, nullptr);
  QVLanStream* far = rig.far(CT_VIDEO_SLICE_0);

  std::atomic<int> result{-1};
  std::atomic<int> error{0};
  std::atomic<int64_t> readMs{-1};
  const uint64_t before = lantest::WaitsBegun(video);
  // Its time-out is far beyond the long wait that the hold must end it within.
  std::thread reader([&] {
    char byte;
    int err = 0;
    Stopwatch watch;
    result = video->ReadWithTimeout(&byte, 1, nullptr, &err, 3 * qvtest::kLongWaitSeconds, 0);
    readMs = watch.ElapsedMs();
    error = err;
  });
  const qvtest::ScopedJoin readerJoin(reader, [&] { video->WakeUp(); });
  // The hold comes once the reader waits.
  EXPECT_TRUE(lantest::WaitUntilWaiting(video, before));
  ASSERT_TRUE(rig.hub()->HoldOn(CT_MESSAGE_TRANSPORTER));
  EXPECT_FALSE(rig.hub()->HoldOn(CT_MESSAGE_TRANSPORTER));  // one hold at a time
  reader.join();
  EXPECT_EQ(result.load(), SR_BLOCK);
  EXPECT_EQ(error.load(), kQVStreamErrorHeld);
  EXPECT_LT(readMs.load(), kLongWaitMs);

  // Read during the hold: 2 with 35 at once.
  Stopwatch watch;
  char byte;
  int err = 0;
  EXPECT_EQ(video->ReadWithTimeout(&byte, 1, nullptr, &err, 5, 0), SR_BLOCK);
  EXPECT_EQ(err, kQVStreamErrorHeld);
  EXPECT_LT(watch.ElapsedMs(), 1000);

  // What the peer sends now is drained by the hold-on thread.
  ASSERT_TRUE(SendText(far, "dropped during the hold"));
  ASSERT_TRUE(WaitUntil([&] { return PendingBytes(video) == 0; }));
  rig.hub()->Continue();
  rig.hub()->Continue();  // nothing more to end
  EXPECT_FALSE(video->IsHeld());
  ASSERT_TRUE(SendText(far, "after"));
  EXPECT_EQ(ReadText(video, 5), "after");
  ASSERT_TRUE(SendText(video, "back"));
  EXPECT_EQ(ReadText(far, 4), "back");
}

TEST(LanStreamHubTest, AHoldTakesEveryCachedStreamHoweverMany) {
  constexpr int kStreams = 40;  // more than a fixed list of slots would take
  QVSocketManager far_manager;
  // One peer each: the cache gives a second request of one type and peer the first
  // stream.
  std::vector<std::unique_ptr<LanTestListener>> listeners;
  QVLanStreamHub hub(static_cast<QVLiveDomain*>(nullptr), LanTestOptions());
  std::vector<QVLanStream*> streams;
  std::vector<std::unique_ptr<QVLanStream>> fars;
  for (int i = 0; i < kStreams; ++i) {
    listeners.push_back(std::make_unique<LanTestListener>(&far_manager));
    auto* stream = static_cast<QVLanStream*>(
        hub.RequestStream(CT_VIDEO_SLICE_0, listeners.back()->Address()));
    ASSERT_NE(stream, nullptr) << i;
    fars.push_back(listeners.back()->Accept(kLongWaitMs, LanTestOptions().stream));
    ASSERT_TRUE(fars.back()) << i;
    streams.push_back(stream);
  }
  ASSERT_TRUE(hub.HoldOn(CT_MESSAGE_TRANSPORTER));
  for (int i = 0; i < kStreams; ++i) EXPECT_TRUE(streams[i]->IsHeld()) << i;
  // The last one's bytes are dropped like the first one's.
  ASSERT_TRUE(SendText(fars.back().get(), "dropped"));
  ASSERT_TRUE(WaitUntil([&] { return PendingBytes(streams.back()) == 0; }));
  hub.Continue();
  for (int i = 0; i < kStreams; ++i) EXPECT_FALSE(streams[i]->IsHeld()) << i;
  ASSERT_TRUE(SendText(fars.back().get(), "after"));
  EXPECT_EQ(ReadText(streams.back(), 5), "after");
  hub.CloseAllStreams();
}

TEST(LanStreamHubTest, ReturningAStreamEndsTheHold) {
  HubWithStreams rig;
  QVLanStream* audio = rig.Add(CT_AUDIO);
  QVLanStream* video = rig.Add(CT_VIDEO_SLICE_0);
  ASSERT_TRUE(audio && video);
  ASSERT_TRUE(rig.hub()->HoldOn(CT_MESSAGE_TRANSPORTER));
  EXPECT_TRUE(audio->IsHeld());
  rig.hub()->ReturnConnectedStream(video);
  EXPECT_FALSE(audio->IsHeld());
  EXPECT_TRUE(rig.hub()->HoldOn(CT_MESSAGE_TRANSPORTER));
  rig.hub()->CloseAllStreams();  // ends the hold too
  EXPECT_FALSE(audio->IsHeld());
}

TEST(LanStreamHubTest, AThousandHoldsLoseNothingOnTheKeptStream) {
  HubWithStreams rig;
  QVLanStream* kept = rig.Add(CT_COMMAND_RECEIVE);
  QVLanStream* held = rig.Add(CT_VIDEO_SLICE_0);
  ASSERT_TRUE(kept && held);
  constexpr int kHolds = 1000;
  constexpr size_t kBytes = 200000;
  std::thread writer([&] {
    std::string chunk(1000, '\0');
    for (size_t sent = 0; sent < kBytes; sent += chunk.size()) {
      for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((sent + i) % 251);
      if (!SendText(rig.far(CT_COMMAND_RECEIVE), chunk)) return;
    }
  });
  std::atomic<size_t> received{0};
  std::atomic<bool> inOrder{true};
  std::thread reader([&] {
    std::vector<char> buffer(1000);
    while (received.load() < kBytes) {
      size_t got = 0;
      kept->ReadWithTimeout(buffer.data(), buffer.size(), &got, nullptr, 5, 0);
      if (got == 0) return;
      for (size_t i = 0; i < got; ++i) {
        if (buffer[i] != static_cast<char>((received.load() + i) % 251)) inOrder = false;
      }
      received += got;
    }
  });
  int holds = 0;
  for (int i = 0; i < kHolds; ++i) {
    if (rig.hub()->HoldOn(CT_MESSAGE_TRANSPORTER)) ++holds;
    rig.hub()->Continue();
  }
  writer.join();
  reader.join();
  EXPECT_EQ(holds, kHolds);
  EXPECT_EQ(received.load(), kBytes);
  EXPECT_TRUE(inOrder.load());
  EXPECT_FALSE(held->IsHeld());
  ASSERT_TRUE(SendText(rig.far(CT_VIDEO_SLICE_0), "still"));
  EXPECT_EQ(ReadText(held, 5), "still");
}

// A hold-on whose thread stalls before its wait until the test lets it go or, with
// |untilStopped|, until the hold-on is being stopped (its queue quits).
class StallingHoldOn : public LanStreamHoldOn {
 public:
  StallingHoldOn(QVSocketManager* blocking, int waitMs, std::shared_ptr<std::atomic<bool>> go,
                 bool untilStopped)
      : LanStreamHoldOn(blocking, waitMs), go_(std::move(go)), until_stopped_(untilStopped) {}
  ~StallingHoldOn() override { Stop(); }
  void OnMessage(talk_base::Message* msg) override {
    WaitUntil([this] { return go_->load() || (until_stopped_ && IsQuitting()); });
    LanStreamHoldOn::OnMessage(msg);
  }

 private:
  std::shared_ptr<std::atomic<bool>> go_;
  const bool until_stopped_;
};

class StallingHub : public QVLanStreamHub {
 public:
  using QVLanStreamHub::QVLanStreamHub;
  std::shared_ptr<std::atomic<bool>> go = std::make_shared<std::atomic<bool>>(true);
  bool stallUntilStopped = false;
  // The start bound of a hold-on made while |go| is false, which is meant to miss
  // it; the others get the options' bound, sized for a loaded machine.
  static constexpr int kStalledWaitMs = 200;

 protected:
  LanStreamHoldOn* MakeHoldOn() override {
    const bool stalls = !go->load();
    return new StallingHoldOn(GetBlockingSocketManager(),
                              stalls ? kStalledWaitMs : GetOptions().holdOnWaitMs, go,
                              stalls && stallUntilStopped);
  }
};

TEST(LanStreamHubTest, AHoldOnThreadThatDoesNotBeginIsABoundedFailure) {
  QVLanDomainOptions options = LanTestOptions();
  std::atomic<int> failures{0};  // outlives the hub
  QVSocketManager far_manager;
  LanTestListener listener(&far_manager);
  StallingHub hub(static_cast<QVLiveDomain*>(nullptr), options);
  auto* video = static_cast<QVLanStream*>(hub.RequestStream(CT_VIDEO_SLICE_0, listener.Address()));
  ASSERT_NE(video, nullptr);
  auto far = listener.Accept(kLongWaitMs);
  {
    std::lock_guard<std::recursive_mutex> lock(*hub.GetSignalLock());
    hub.SignalHoldOnFailed.connect([&] { ++failures; });
  }
  hub.go->store(false);
  Stopwatch watch;
  EXPECT_FALSE(hub.HoldOn(CT_MESSAGE_TRANSPORTER));
  EXPECT_GE(watch.ElapsedMs(), StallingHub::kStalledWaitMs - 10);
  EXPECT_LT(watch.ElapsedMs(), kLongWaitMs);
  EXPECT_EQ(failures.load(), 1);
  // The hold stays: the stream is held, and no other hold begins.
  EXPECT_TRUE(video->IsHeld());
  EXPECT_FALSE(hub.HoldOn(CT_MESSAGE_TRANSPORTER));

  // Late, the thread begins its wait; Continue then ends the hold.
  hub.go->store(true);
  ASSERT_TRUE(WaitUntil([&] {
    hub.Continue();
    return !video->IsHeld();
  }));
  EXPECT_TRUE(hub.HoldOn(CT_MESSAGE_TRANSPORTER));
  hub.Continue();
}

// A hold whose thread had not begun its wait when HoldOn gave up on it: the hub
// goes away while the wait is still to begin, and its end neither waits for that
// wait nor lets it begin.
TEST(LanStreamHubTest, AHubGoingAwayBeforeAGivenUpWaitBeginsEndsWithoutIt) {
  QVSocketManager far_manager;
  LanTestListener listener(&far_manager);
  auto hub = std::make_unique<StallingHub>(static_cast<QVLiveDomain*>(nullptr), LanTestOptions());
  auto* video =
      static_cast<QVLanStream*>(hub->RequestStream(CT_VIDEO_SLICE_0, listener.Address()));
  ASSERT_NE(video, nullptr);
  auto far = listener.Accept(kLongWaitMs);
  hub->go->store(false);
  hub->stallUntilStopped = true;
  EXPECT_FALSE(hub->HoldOn(CT_MESSAGE_TRANSPORTER));
  EXPECT_TRUE(video->IsHeld());
  // The manager outlives a hub that does not return: its StopHoldOn ends a wait
  // that began all the same, so the hub's end can finish and the test fail.
  QVSocketManager* blocking = hub->GetBlockingSocketManager();
  EXPECT_TRUE(qvtest::ReturnsWithin(kLongWaitMs, [&] { hub.reset(); },
                                    [&] { blocking->StopHoldOn(); }));
}

TEST(LanStreamHubTest, AHoldOnThreadThatDoesNotEndKeepsTheHoldAndItsStreams) {
  QVLanDomainOptions options = LanTestOptions();
  options.holdOnWaitMs = 300;
  // Declared before the hub: its threads may still look at them while it goes.
  std::atomic<int> failures{0};
  std::atomic<bool> inside{false};
  std::atomic<bool> release{false};
  std::atomic<bool> left{false};
  const std::thread::id test_thread = std::this_thread::get_id();
  HubWithStreams rig(options);
  QVLanStream* video = rig.Add(CT_VIDEO_SLICE_0);
  ASSERT_NE(video, nullptr);
  {
    std::lock_guard<std::recursive_mutex> lock(*rig.hub()->GetSignalLock());
    rig.hub()->SignalHoldOnFailed.connect([&] { ++failures; });
  }
  // A listener of the held stream that stalls the hold-on thread inside its dispatch.
  video->SignalEvent.connect([&](talk_base::StreamInterface*, int events, int) {
    if (std::this_thread::get_id() == test_thread || !(events & talk_base::SE_READ)) return;
    if (inside.exchange(true)) return;
    WaitUntil([&] { return release.load(); });
    left = true;
  });
  ASSERT_TRUE(rig.hub()->HoldOn(CT_MESSAGE_TRANSPORTER));
  ASSERT_TRUE(SendText(rig.far(CT_VIDEO_SLICE_0), "x"));
  ASSERT_TRUE(WaitUntil([&] { return inside.load(); }));

  Stopwatch watch;
  rig.hub()->Continue();
  EXPECT_GE(watch.ElapsedMs(), 290);
  EXPECT_EQ(failures.load(), 1);
  EXPECT_TRUE(video->IsHeld());
  // Given back meanwhile, the stream outlives the stuck dispatch.
  rig.hub()->ReturnConnectedStream(video);
  EXPECT_EQ(failures.load(), 2);
  EXPECT_EQ(rig.hub()->GetStream(CT_VIDEO_SLICE_0), nullptr);
  release = true;
  EXPECT_TRUE(WaitUntil([&] { return left.load(); }));
}

}  // namespace lan_stream_hub_test
