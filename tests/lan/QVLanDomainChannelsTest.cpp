// The LAN domain's channel set-up across loopback: a requesting domain and a host
// domain over the process's channel creator, both long forms through one table of
// masks (transporter on and off), the transporter refused, concurrent host
// set-ups, the admitted peer, the short requesting form and ReleaseStreamHub.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/NotificationManager.h"
#include "domain/BelongingsRecord.h"
#include "domain/ChannelType.h"
#include "lan/QVLanChannelCreator.h"
#include "lan/QVLanDomain.h"
#include "lan/QVLanDomainConfiguration.h"
#include "lan/QVLanStream.h"
#include "lan/QVLanStreamHub.h"
#include "lan/QVLanTransporterStream.h"
#include "services/QVSError.h"
#include "support/CaseLabel.h"
#include "support/kit/KitTime.h"
#include "support/lan/LanTestEnvironment.h"
#include "support/lan/LanTestListener.h"
#include "support/lan/ScopedLanChannelCreator.h"
#include "wire/QVLanChannelRequest.h"
#include "wire/QVPacketHeader.h"

// Named apart from the other test files' helpers (unity builds).
namespace lan_domain_channels_test {

using qvtest::kLongWaitMs;
using qvtest::Stopwatch;

constexpr uint32_t kLoopback = 0x7F000001;
constexpr uint32_t kTaken = 0x78;  // the configuration's default
// A short host wait, so that the failing cases end quickly.
constexpr int kHostWaitMs = 1000;

// A domain over a configuration of its own: the transporter switch and the taken
// types are read at Init.
struct TestDomain {
  TestDomain(bool transporter, uint32_t taken, int hostWaitMs = kHostWaitMs) {
    Set(kQVLanConfigEnablePacketTransporter, transporter ? 1 : 0);
    Set(kQVLanConfigChannelsTakenByTransporter, static_cast<int32_t>(taken));
    QVLanDomainOptions options = lantest::LanTestOptions();
    options.configuration = &config;
    options.hostChannelWaitMs = hostWaitMs;
    domain = std::make_unique<QVLanDomain>(options);
    domain->Init();
  }
  void Set(const char* key, int32_t value) {
    Map info;
    info["VALUE"] = QVObj(value);
    notifications.PostNotification(key, info);
  }
  QVLanDomain* operator->() { return domain.get(); }

  NotificationManager notifications;
  QVLanDomainConfiguration config{&notifications};
  std::unique_ptr<QVLanDomain> domain;
};

// Makes the calling thread's current peer 127.0.0.1 (an authentication channel to
// |listener|, dropped at once).
void MakeCurrentPeer(QVLanDomain* domain, const lantest::LanTestListener& listener) {
  BelongingsRecord record;
  record.m_Name = "host";
  record.m_Address = "127.0.0.1";
  record.m_Port = listener.Port();
  delete domain->GetPeerAuthChannel(record, 2000);
}

struct SetupOutcome {
  QVStreamHub* requested = nullptr;
  unsigned opened = 0;
  int error = 0;
  QVStreamHub* hosted = nullptr;
  int64_t hostMs = 0;
};

class LanDomainChannelsTest : public testing::Test {
 protected:
  void SetUp() override {
    creator_ = std::make_unique<lantest::ScopedLanChannelCreator>();
    ASSERT_TRUE(creator_->ok());
    ASSERT_TRUE(listener_.IsListening());
  }
  void TearDown() override { creator_.reset(); }

  // A channel id drawn by |host| while it serves a peer at |ip|.
  static unsigned DrawTiedId(TestDomain& host, uint32_t ip = kLoopback) {
    host->SetServingPeer(ip);
    const unsigned id = host->NextSerial();
    host->SetServingPeer(0);
    return id;
  }

  // Both long forms at once: the host waits on its own thread while this thread
  // requests.
  SetupOutcome RunLongSetup(TestDomain& requester, TestDomain& host, unsigned requestMask,
                            unsigned hostMask) {
    SetupOutcome outcome;
    const unsigned id = DrawTiedId(host);
    std::thread hosting([&] {
      Stopwatch watch;
      outcome.hosted = host->OpenHostChannels(hostMask, nullptr, id);
      outcome.hostMs = watch.ElapsedMs();
    });
    MakeCurrentPeer(requester.domain.get(), listener_);
    outcome.opened = 0xDEAD;
    outcome.requested = requester->SetupChannels(creator_->Port(), requestMask, &outcome.opened,
                                                 id, &outcome.error);
    hosting.join();
    return outcome;
  }

  lantest::LanTestListener listener_;
  std::unique_ptr<lantest::ScopedLanChannelCreator> creator_;
};

struct MaskCase {
  const char* name;
  bool transporter;
  uint32_t taken;
  unsigned requestMask;
  unsigned hostMask;
  bool requested;  // a hub comes back to the requester
  unsigned opened;
  int error;
  bool hosted;  // a hub comes back to the host
};

const MaskCase kMaskCases[] = {
    {"slices follow the highest bit, transporter", true, kTaken, 0x201, 0x201, true, 0x381, 0,
     true},
    {"slices follow the highest bit, no transporter", false, kTaken, 0x201, 0x201, true, 0x381, 0,
     true},
    {"the video bit alone opens nothing, transporter", true, kTaken, 0x1, 0x1, true, 0, 0, true},
    {"the video bit alone opens nothing, no transporter", false, kTaken, 0x1, 0x1, true, 0, 0,
     true},
    {"a slice bit alone opens nothing", false, kTaken, 0x80, 0x80, true, 0, 0, true},
    {"every type, commands and data on the transporter", true, kTaken, 0xFF, 0xFF, true, 0xFF, 0,
     true},
    {"every type on channels of their own", false, 0, 0xFF, 0xFF, true, 0xFF, 0, true},
    {"no transporter but its types taken: the host refuses 8", false, kTaken, 0xFF, 0xFF, false, 0,
     -1, false},
    {"a refused data channel ends early without failing", false, 0x40, 0x26, 0x26, true, 0x4, 0,
     false},
    {"a failed slice still requests audio, then fails", false, kTaken, 0x103, 0x83, false, 0, -1,
     true},
};

class LanDomainMaskTest : public LanDomainChannelsTest,
                          public testing::WithParamInterface<MaskCase> {};

TEST_P(LanDomainMaskTest, BothLongForms) {
  const MaskCase& c = GetParam();
  TestDomain host(c.transporter, c.taken);
  TestDomain requester(c.transporter, c.taken);
  SetupOutcome outcome = RunLongSetup(requester, host, c.requestMask, c.hostMask);
  EXPECT_EQ(outcome.requested != nullptr, c.requested);
  EXPECT_EQ(outcome.opened, c.opened);
  EXPECT_EQ(outcome.error, c.error);
  EXPECT_EQ(outcome.hosted != nullptr, c.hosted);
  EXPECT_EQ(requester->GetRegisteredHubCount(), c.requested ? 1u : 0u);
  EXPECT_EQ(host->GetRegisteredHubCount(), c.hosted ? 1u : 0u);
  if (outcome.requested != nullptr && outcome.hosted != nullptr) {
    // Each opened type has its stream on both sides; the command and data types
    // are transporter streams when the transporter carries them.
    for (unsigned type = 1; type <= CT_VIDEO_SLICE_3; type <<= 1) {
      if ((c.opened & type) == 0 || type == CT_VIDEO) continue;
      SCOPED_TRACE(type);
      QVStream* mine = outcome.requested->GetStream(type);
      ASSERT_NE(mine, nullptr);
      const bool carried = c.transporter && (type & 0x78) != 0;
      EXPECT_EQ(dynamic_cast<QVLanTransporterStream*>(mine) != nullptr, carried);
      unsigned twin = type;
      if (type == CT_COMMAND_RECEIVE) twin = CT_COMMAND_SEND;
      if (type == CT_COMMAND_SEND) twin = CT_COMMAND_RECEIVE;
      if (type == CT_DATA_RECEIVE) twin = CT_DATA_SEND;
      if (type == CT_DATA_SEND) twin = CT_DATA_RECEIVE;
      EXPECT_NE(outcome.hosted->GetStream(twin), nullptr);
    }
    EXPECT_EQ(outcome.requested->GetStream(CT_MESSAGE_TRANSPORTER) != nullptr, c.transporter);
    EXPECT_EQ(outcome.hosted->GetStream(CT_MESSAGE_TRANSPORTER) != nullptr, c.transporter);
  }
  // A host with nothing to wait for, or whose channels all came, did not wait.
  if (c.hosted) {
    EXPECT_LT(outcome.hostMs, kHostWaitMs);
  }
  requester->ReleaseStreamHub(outcome.requested);
  host->ReleaseStreamHub(outcome.hosted);
  EXPECT_EQ(requester->GetRegisteredHubCount(), 0u);
  EXPECT_EQ(host->GetRegisteredHubCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Masks, LanDomainMaskTest, testing::ValuesIn(kMaskCases),
                         [](const testing::TestParamInfo<MaskCase>& info) {
                           return qvtest::CaseLabel(info.param.name);
                         });

TEST_F(LanDomainChannelsTest, APeerWithoutTransporterGivesVersionIncompatible) {
  TestDomain host(false, kTaken);
  TestDomain requester(true, kTaken);
  SetupOutcome outcome = RunLongSetup(requester, host, CT_AUDIO, CT_AUDIO);
  EXPECT_EQ(outcome.requested, nullptr);
  EXPECT_EQ(outcome.opened, 0u);
  EXPECT_EQ(outcome.error, kQVSError_VersionIncompatible);
  EXPECT_EQ(outcome.hosted, nullptr);
}

TEST_F(LanDomainChannelsTest, CommandsTravelBothWaysOnTheTransporters) {
  TestDomain host(true, kTaken, 5000);
  TestDomain requester(true, kTaken);
  SetupOutcome outcome = RunLongSetup(requester, host, 0x78, 0x78);
  ASSERT_NE(outcome.requested, nullptr);
  ASSERT_NE(outcome.hosted, nullptr);
  auto send = [](QVStreamHub* hub, const std::string& text) {
    std::vector<uint8_t> message;
    QVPacketHeader::Compose(2, QVPacketHeader::kRequestVersion, text.data(), text.size(),
                            &message);
    return hub->GetStream(CT_COMMAND_SEND)
               ->WriteWithTimeout(message.data(), message.size(), nullptr, nullptr, 2, 0) ==
           talk_base::SR_SUCCESS;
  };
  auto receive = [](QVStreamHub* hub) {
    std::string got;
    qvtest::WaitUntil([&] {
      char buffer[64];
      size_t read = 0;
      if (hub->GetStream(CT_COMMAND_RECEIVE)
              ->ReadWithTimeout(buffer, sizeof(buffer), &read, nullptr, 0, 0) !=
          talk_base::SR_SUCCESS) {
        return false;
      }
      got.assign(buffer + QVPacketHeader::kSize, read - QVPacketHeader::kSize);
      return true;
    });
    return got;
  };
  ASSERT_TRUE(send(outcome.requested, "to the host"));
  EXPECT_EQ(receive(outcome.hosted), "to the host");
  ASSERT_TRUE(send(outcome.hosted, "to the requester"));
  EXPECT_EQ(receive(outcome.requested), "to the requester");

  // Given back through the hub: the transporter and the hub go.
  outcome.requested->Release();
  EXPECT_EQ(requester->GetRegisteredHubCount(), 0u);
  outcome.hosted->Release();
  EXPECT_EQ(host->GetRegisteredHubCount(), 0u);
}

TEST_F(LanDomainChannelsTest, AudioAloneIsWaitedFor) {
  TestDomain host(false, kTaken, 5000);
  const unsigned id = DrawTiedId(host);
  QVStreamHub* hosted = nullptr;
  std::thread hosting([&] { hosted = host->OpenHostChannels(CT_AUDIO, nullptr, id); });
  // A stray type and then the audio channel twice: the strays are refused and
  // the host returns only once audio is there, well before its wait ends.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(lantest::RequestChannelFrom("127.0.0.1", creator_->Port(), static_cast<int32_t>(id),
                                        CT_REMOTE_INPUT, kQVChannelRequestNew, 2000),
            0xFFFF);
  EXPECT_EQ(lantest::RequestChannelFrom("127.0.0.1", creator_->Port(), static_cast<int32_t>(id),
                                        CT_AUDIO, kQVChannelRequestNew, 2000),
            0);
  hosting.join();
  ASSERT_NE(hosted, nullptr);
  EXPECT_NE(hosted->GetStream(CT_AUDIO), nullptr);
  host->ReleaseStreamHub(hosted);
}

TEST_F(LanDomainChannelsTest, OnlyTheTiedPeerIsAdmitted) {
  TestDomain host(false, kTaken);
  // An id tied to 127.0.0.1: a request from 127.0.0.5 is refused.
  const unsigned tied = DrawTiedId(host);
  EXPECT_EQ(host->GetTiedPeer(tied), kLoopback);
  QVStreamHub* hosted = nullptr;
  std::thread hosting([&] { hosted = host->OpenHostChannels(CT_AUDIO, nullptr, tied); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(lantest::RequestChannelFrom("127.0.0.5", creator_->Port(), static_cast<int32_t>(tied),
                                        CT_AUDIO, kQVChannelRequestNew, 2000),
            0xFFFF);
  hosting.join();
  EXPECT_EQ(hosted, nullptr);

  // An id drawn while nobody was served admits nobody.
  const unsigned untied = host->NextSerial();
  EXPECT_EQ(host->GetTiedPeer(untied), 0u);
  std::thread hosting2([&] { hosted = host->OpenHostChannels(CT_AUDIO, nullptr, untied); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(lantest::RequestChannelFrom("127.0.0.1", creator_->Port(),
                                        static_cast<int32_t>(untied), CT_AUDIO,
                                        kQVChannelRequestNew, 2000),
            0xFFFF);
  hosting2.join();
  EXPECT_EQ(hosted, nullptr);
  EXPECT_EQ(host->GetRegisteredHubCount(), 0u);
}

TEST_F(LanDomainChannelsTest, TiesExpire) {
  QVLanDomainOptions options = lantest::LanTestOptions();
  options.peerTieMs = 50;
  QVLanDomain domain(options);
  domain.SetServingPeer(kLoopback);
  const unsigned id = domain.NextSerial();
  EXPECT_EQ(domain.GetTiedPeer(id), kLoopback);
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  EXPECT_EQ(domain.GetTiedPeer(id), 0u);
}

TEST_F(LanDomainChannelsTest, ConcurrentHostSetUpsStayApart) {
  TestDomain host(false, kTaken, 5000);
  TestDomain requester(false, kTaken);
  const unsigned remoteId = DrawTiedId(host);
  const unsigned audioId = DrawTiedId(host);
  QVStreamHub* remoteHub = nullptr;
  QVStreamHub* audioHub = nullptr;
  std::thread a([&] { remoteHub = host->OpenHostChannels(CT_REMOTE_INPUT, nullptr, remoteId); });
  std::thread b([&] { audioHub = host->OpenHostChannels(CT_AUDIO, nullptr, audioId); });
  QVStreamHub* requested[2] = {nullptr, nullptr};
  std::thread r1([&] {
    MakeCurrentPeer(requester.domain.get(), listener_);
    requested[0] =
        requester->SetupChannels(creator_->Port(), CT_REMOTE_INPUT, nullptr, remoteId, nullptr);
  });
  std::thread r2([&] {
    MakeCurrentPeer(requester.domain.get(), listener_);
    requested[1] = requester->SetupChannels(creator_->Port(), CT_AUDIO, nullptr, audioId, nullptr);
  });
  for (std::thread* t : {&a, &b, &r1, &r2}) t->join();
  ASSERT_NE(remoteHub, nullptr);
  ASSERT_NE(audioHub, nullptr);
  EXPECT_NE(remoteHub->GetStream(CT_REMOTE_INPUT), nullptr);
  EXPECT_EQ(remoteHub->GetStream(CT_AUDIO), nullptr);
  EXPECT_NE(audioHub->GetStream(CT_AUDIO), nullptr);
  EXPECT_EQ(audioHub->GetStream(CT_REMOTE_INPUT), nullptr);
  EXPECT_NE(requested[0], nullptr);
  EXPECT_NE(requested[1], nullptr);
  EXPECT_EQ(requester->GetRegisteredHubCount(), 2u);
  // The domains' destructors release what is left.
}

TEST_F(LanDomainChannelsTest, RequestingWithoutACurrentPeerFails) {
  TestDomain requester(true, kTaken);
  unsigned opened = 7;
  int error = 0;
  EXPECT_EQ(requester->SetupChannels(creator_->Port(), CT_AUDIO, &opened, 1, &error), nullptr);
  EXPECT_EQ(opened, 0u);
  EXPECT_EQ(error, -1);
  EXPECT_EQ(requester->SetupChannels(CT_AUDIO, &opened), nullptr);
}

TEST_F(LanDomainChannelsTest, ReleasingAForeignHubDeletesNothing) {
  TestDomain domain(false, kTaken);
  QVLanStreamHub foreign(static_cast<QVLiveDomain*>(nullptr), lantest::LanTestOptions());
  domain->ReleaseStreamHub(&foreign);
  domain->ReleaseStreamHub(nullptr);
  EXPECT_EQ(foreign.GetCacheSize(), 0u);
}

// The short requesting form against plain listeners of our own at P + 1 (video)
// and P + 2 (audio).
TEST_F(LanDomainChannelsTest, ShortFormConnectsToTheFixedPorts) {
  TestDomain requester(false, kTaken);
  // Three consecutive free ports: a reception port P and listeners on P + 1, P + 2.
  std::unique_ptr<lantest::LanTestListener> video;
  std::unique_ptr<lantest::LanTestListener> audio;
  int base = 0;
  for (int attempt = 0; attempt < 50 && base == 0; ++attempt) {
    video = std::make_unique<lantest::LanTestListener>();
    audio = std::make_unique<lantest::LanTestListener>();
    if (audio->Port() == video->Port() + 1) base = video->Port() - 1;
  }
  ASSERT_NE(base, 0) << "no two consecutive ports";
  BelongingsRecord record;
  record.m_Address = "127.0.0.1";
  record.m_Port = base;
  delete requester->GetPeerAuthChannel(record, 500);

  unsigned opened = 0;
  QVStreamHub* hub = nullptr;
  std::thread requesting([&] {
    hub = requester->SetupChannels(CT_REMOTE_INPUT | CT_VIDEO | CT_VIDEO_SLICE_0 | CT_AUDIO,
                                   &opened);
  });
  std::vector<std::unique_ptr<QVLanStream>> videoSide;
  for (int i = 0; i < 2; ++i) videoSide.push_back(video->Accept(kLongWaitMs));
  std::unique_ptr<QVLanStream> audioSide = audio->Accept(kLongWaitMs);
  requesting.join();
  ASSERT_NE(hub, nullptr);
  EXPECT_EQ(opened, static_cast<unsigned>(CT_REMOTE_INPUT | CT_VIDEO | CT_VIDEO_SLICE_0 | CT_AUDIO));
  ASSERT_TRUE(videoSide[0] && videoSide[1] && audioSide);
  // In the order of the set-up: remote input first, then the slice; audio apart.
  EXPECT_TRUE(lantest::SendText(hub->GetStream(CT_REMOTE_INPUT), "input"));
  EXPECT_EQ(lantest::ReadText(videoSide[0].get(), 5), "input");
  EXPECT_TRUE(lantest::SendText(hub->GetStream(CT_VIDEO_SLICE_0), "slice"));
  EXPECT_EQ(lantest::ReadText(videoSide[1].get(), 5), "slice");
  EXPECT_TRUE(lantest::SendText(hub->GetStream(CT_AUDIO), "audio"));
  EXPECT_EQ(lantest::ReadText(audioSide.get(), 5), "audio");
  requester->ReleaseStreamHub(hub);
  EXPECT_EQ(requester->GetRegisteredHubCount(), 0u);

  // Nothing listens any more: the set-up fails and keeps nothing.
  video.reset();
  audio.reset();
  opened = 7;
  EXPECT_EQ(requester->SetupChannels(CT_REMOTE_INPUT, &opened), nullptr);
  EXPECT_EQ(opened, 0u);
  EXPECT_EQ(requester->GetRegisteredHubCount(), 0u);
}

}  // namespace lan_domain_channels_test
