// The LAN domain's channel set-up across loopback: a requesting domain and a host
// domain over the process's channel creator, both long forms through one table of
// masks (transporter on and off), the transporter refused, concurrent host
// set-ups, the word of the last expected channel, an accepted channel the peer
// never heard of, the admitted peer, both short forms and ReleaseStreamHub.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/Event.h"
#include "base/SocketSyscalls.h"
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
#include "support/kit/LogCapture.h"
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

  // The creator again, waiting for the hub as long as a loaded machine may need.
  void UsePatientCreator() {
    QVLanDomainOptions creatorOptions = lantest::LanTestOptions();
    creatorOptions.acceptorWaitMs = kLongWaitMs;
    creator_.reset();
    creator_ = std::make_unique<lantest::ScopedLanChannelCreator>(creatorOptions);
    ASSERT_TRUE(creator_->ok());
  }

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

// A host whose channels all come waits for them with a bound that only catches a
// hang; one that cannot get them all waits out a bound that leaves its requester
// time on a loaded machine.
constexpr int kIncompleteHostWaitMs = 3000;

TEST_P(LanDomainMaskTest, BothLongForms) {
  const MaskCase& c = GetParam();
  TestDomain host(c.transporter, c.taken, c.hosted ? kLongWaitMs : kIncompleteHostWaitMs);
  TestDomain requester(c.transporter, c.taken);
  qvtest::LogCapture log(talk_base::LS_ERROR);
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
  // A host with nothing to wait for, or whose channels all came, returned on them,
  // not at its bound.
  if (c.hosted) {
    EXPECT_FALSE(log.Contains("Wait for channel ready failed")) << outcome.hostMs << " ms";
    EXPECT_LT(outcome.hostMs, kLongWaitMs);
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

// Whoever waits on the host set-up hears of the last expected channel before the
// peer has its answer: the set-up waits on the peer no more from then on.
TEST_F(LanDomainChannelsTest, TheLastExpectedChannelIsToldBeforeItsAnswer) {
  ASSERT_NO_FATAL_FAILURE(UsePatientCreator());
  TestDomain host(false, kTaken, 3 * kLongWaitMs);
  const unsigned id = DrawTiedId(host);
  std::atomic<int> told{0};
  talk_base::Event toldEvent(false, false);
  talk_base::Event release(false, false);
  QVStreamHub* hosted = nullptr;
  std::jthread hosting([&] {
    hosted = host->OpenHostChannelsTelling(CT_REMOTE_INPUT | CT_AUDIO, nullptr, id, [&] {
      ++told;
      toldEvent.Set();
      release.Wait(kLongWaitMs);
    });
  });
  // The first of the two is answered and not told.
  EXPECT_EQ(lantest::RequestChannelFrom("127.0.0.1", creator_->Port(), static_cast<int32_t>(id),
                                        CT_REMOTE_INPUT, kQVChannelRequestNew, kLongWaitMs),
            0);
  EXPECT_EQ(told.load(), 0);

  const int last =
      lantest::SendChannelRequestFrom("127.0.0.1", creator_->Port(), static_cast<int32_t>(id),
                                      CT_AUDIO, kQVChannelRequestNew, kLongWaitMs);
  ASSERT_GE(last, 0);
  const bool toldInTime = toldEvent.Wait(kLongWaitMs);
  // Held while told: no answer can be on its way yet.
  pollfd entry{last, POLLIN, 0};
  const int readable = poll(&entry, 1, 0);
  release.Set();
  EXPECT_TRUE(toldInTime);
  EXPECT_EQ(readable, 0);
  EXPECT_EQ(lantest::ReadChannelAnswer(last, kLongWaitMs), 0);
  close(last);
  hosting.join();
  ASSERT_NE(hosted, nullptr);
  EXPECT_NE(hosted->GetStream(CT_AUDIO), nullptr);
  EXPECT_EQ(told.load(), 1);
  host->ReleaseStreamHub(hosted);
}

std::atomic<bool> g_FailAcceptances{false};

ssize_t SendFailingAcceptances(int fd, const void* data, size_t length, int flags) {
  const auto accepted = QVLanChannelRequest::AnswerBytes(kQVChannelAccepted);
  if (g_FailAcceptances.load() && length == accepted.size() &&
      std::memcmp(data, accepted.data(), length) == 0) {
    errno = ECONNRESET;
    return -1;
  }
  return talk_base::SystemSocketSyscalls().send(fd, data, length, flags);
}

// An accepted channel whose acceptance cannot be sent never comes (a second
// request of its type would be refused): the set-up fails at once instead of
// waiting out its bound.
TEST_F(LanDomainChannelsTest, AnAcceptedChannelThePeerNeverHeardOfEndsTheSetUpAtOnce) {
  ASSERT_NO_FATAL_FAILURE(UsePatientCreator());
  // Far beyond the wait for the set-up's end below.
  TestDomain host(false, kTaken, 3 * kLongWaitMs);
  const unsigned id = DrawTiedId(host);
  talk_base::Event returned(true, false);
  QVStreamHub* hosted = nullptr;
  std::jthread hosting([&] {
    hosted = host->OpenHostChannels(CT_REMOTE_INPUT | CT_AUDIO, nullptr, id);
    returned.Set();
  });
  EXPECT_EQ(lantest::RequestChannelFrom("127.0.0.1", creator_->Port(), static_cast<int32_t>(id),
                                        CT_REMOTE_INPUT, kQVChannelRequestNew, kLongWaitMs),
            0);

  // The creator's thread reads the table until the fixture ends it: it outlives
  // the test.
  static const talk_base::SocketSyscalls table = [] {
    talk_base::SocketSyscalls failing = talk_base::SystemSocketSyscalls();
    failing.send = SendFailingAcceptances;
    return failing;
  }();
  g_FailAcceptances = true;
  talk_base::SetSocketSyscallsForTesting(&table);
  const int status =
      lantest::RequestChannelFrom("127.0.0.1", creator_->Port(), static_cast<int32_t>(id),
                                  CT_AUDIO, kQVChannelRequestNew, kLongWaitMs);
  const bool ended = returned.Wait(kLongWaitMs);
  g_FailAcceptances = false;
  talk_base::SetSocketSyscallsForTesting(nullptr);
  EXPECT_EQ(status, -1);  // closed without an answer
  EXPECT_TRUE(ended);
  hosting.join();
  EXPECT_EQ(hosted, nullptr);
  EXPECT_EQ(host->GetRegisteredHubCount(), 0u);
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

// Both short forms: the host domain listens on P + 1 (video) and P + 2 (audio),
// the requester's peer record names P; no reception and no creator take part.
// The host waits for its channels with a bound that only catches a hang, so that
// a set-up that completes never meets it on a loaded machine.
class LanDomainShortFormTest : public LanDomainChannelsTest {
 protected:
  void SetUp() override {
    LanDomainChannelsTest::SetUp();
    base_ = lantest::FreeLoopbackPortRun(3);
    ASSERT_NE(base_, 0);
    ListenOnTheRun(host_);
    record_.m_Address = "127.0.0.1";
    record_.m_Port = base_;
  }
  void ListenOnTheRun(TestDomain& host) const {
    host.Set(kQVLanConfigVideoPort, base_ + 1);
    host.Set(kQVLanConfigAudioPort, base_ + 2);
  }

  int base_ = 0;
  TestDomain host_{false, kTaken, kLongWaitMs};
  TestDomain requester_{false, kTaken};
  BelongingsRecord record_;
};

TEST_F(LanDomainShortFormTest, ChannelsAreTypedByArrival) {
  DrawTiedId(host_);
  const unsigned mask = CT_REMOTE_INPUT | CT_VIDEO | CT_VIDEO_SLICE_1 | 0x78 | CT_AUDIO;
  QVStreamHub* hosted = nullptr;
  std::thread hosting([&] { hosted = host_->OpenHostChannels(mask); });
  EXPECT_TRUE(lantest::WaitUntilListening(base_ + 1) && lantest::WaitUntilListening(base_ + 2));
  delete requester_->GetPeerAuthChannel(record_, 500);
  unsigned opened = 0;
  QVStreamHub* requested = requester_->SetupChannels(mask, &opened);
  hosting.join();
  ASSERT_NE(requested, nullptr);
  ASSERT_NE(hosted, nullptr);
  EXPECT_EQ(opened, mask | CT_VIDEO_SLICE_0);
  // Each of the requester's types reaches its twin on the host.
  const std::vector<std::pair<unsigned, unsigned>> twins = {
      {CT_REMOTE_INPUT, CT_REMOTE_INPUT}, {CT_VIDEO_SLICE_0, CT_VIDEO_SLICE_0},
      {CT_VIDEO_SLICE_1, CT_VIDEO_SLICE_1}, {CT_COMMAND_RECEIVE, CT_COMMAND_SEND},
      {CT_COMMAND_SEND, CT_COMMAND_RECEIVE}, {CT_DATA_RECEIVE, CT_DATA_SEND},
      {CT_DATA_SEND, CT_DATA_RECEIVE}, {CT_AUDIO, CT_AUDIO}};
  for (const auto& [mine, theirs] : twins) {
    SCOPED_TRACE(mine);
    const std::string text = "type " + std::to_string(mine);
    ASSERT_TRUE(lantest::SendText(requested->GetStream(mine), text));
    EXPECT_EQ(lantest::ReadText(hosted->GetStream(theirs), text.size()), text);
  }
  EXPECT_EQ(host_->GetRegisteredHubCount(), 1u);
  host_->ReleaseStreamHub(hosted);
  requester_->ReleaseStreamHub(requested);
  EXPECT_EQ(host_->GetRegisteredHubCount(), 0u);
  EXPECT_EQ(requester_->GetRegisteredHubCount(), 0u);
}

TEST_F(LanDomainShortFormTest, ForeignAndExtraConnectionsAreClosed) {
  DrawTiedId(host_);
  QVStreamHub* hosted = nullptr;
  Stopwatch watch;
  std::jthread hosting([&] { hosted = host_->OpenHostChannels(CT_REMOTE_INPUT | CT_AUDIO); });
  EXPECT_TRUE(lantest::WaitUntilListening(base_ + 1) && lantest::WaitUntilListening(base_ + 2));
  auto closedByPeer = [](int fd) {
    char byte;
    pollfd entry{fd, POLLIN, 0};
    ssize_t got = -1;
    if (poll(&entry, 1, 2000) == 1) got = recv(fd, &byte, 1, MSG_DONTWAIT);
    close(fd);
    return got == 0 || (got < 0 && errno == ECONNRESET);
  };
  // Another host first: closed, not counted.
  const int foreign = lantest::ConnectLoopbackFrom("127.0.0.5", base_ + 1, 2000);
  ASSERT_GE(foreign, 0);
  EXPECT_TRUE(closedByPeer(foreign));
  // The peer's remote input, then one more on the video port: closed.
  const int input = lantest::ConnectLoopbackFrom("127.0.0.1", base_ + 1, 2000);
  const int extra = lantest::ConnectLoopbackFrom("127.0.0.1", base_ + 1, 2000);
  ASSERT_GE(input, 0);
  ASSERT_GE(extra, 0);
  EXPECT_TRUE(closedByPeer(extra));
  // Audio completes the set-up.
  const int audio = lantest::ConnectLoopbackFrom("127.0.0.1", base_ + 2, 2000);
  ASSERT_GE(audio, 0);
  hosting.join();
  // Ended by the audio channel, not at the host's bound.
  EXPECT_LT(watch.ElapsedMs(), kLongWaitMs);
  ASSERT_NE(hosted, nullptr);
  EXPECT_NE(hosted->GetStream(CT_REMOTE_INPUT), nullptr);
  EXPECT_NE(hosted->GetStream(CT_AUDIO), nullptr);
  EXPECT_EQ(send(input, "in", 2, MSG_NOSIGNAL), 2);
  EXPECT_EQ(lantest::ReadText(hosted->GetStream(CT_REMOTE_INPUT), 2), "in");
  close(input);
  close(audio);
}

TEST_F(LanDomainShortFormTest, MissingChannelsFailAtOneDeadline) {
  // A host with a short wait of its own, which it waits out.
  TestDomain host(false, kTaken, kHostWaitMs);
  ListenOnTheRun(host);
  DrawTiedId(host);
  QVStreamHub* hosted = nullptr;
  int64_t hostMs = -1;
  talk_base::Event returned(true, false);
  std::jthread hosting([&] {
    Stopwatch watch;
    hosted = host->OpenHostChannels(CT_REMOTE_INPUT | CT_AUDIO);
    hostMs = watch.ElapsedMs();
    returned.Set();
  });
  EXPECT_TRUE(lantest::WaitUntilListening(base_ + 1) && lantest::WaitUntilListening(base_ + 2));
  // Connections keep coming, more often than the wait (all refused as extras
  // after the first), until the host returns: a wait that each connection began
  // anew would never end.
  std::vector<int> fds;
  Stopwatch watch;
  while (!returned.Wait(kHostWaitMs / 4) && watch.ElapsedMs() < kLongWaitMs) {
    const int fd = lantest::ConnectLoopbackFrom("127.0.0.1", base_ + 1, 2000);
    if (fd >= 0) fds.push_back(fd);
  }
  const bool ended = returned.Wait(0);
  EXPECT_TRUE(ended) << "the host still waits after " << watch.ElapsedMs() << " ms";
  EXPECT_FALSE(fds.empty());
  hosting.join();
  EXPECT_EQ(hosted, nullptr);
  // Not before its deadline either.
  EXPECT_GE(hostMs, kHostWaitMs);
  EXPECT_EQ(host->GetRegisteredHubCount(), 0u);
  for (int fd : fds) close(fd);
}

TEST_F(LanDomainShortFormTest, AHeldVideoPortFailsAtOnce) {
  DrawTiedId(host_);
  // The creator holds the channel port, as the reception's does.
  host_.Set(kQVLanConfigVideoPort, creator_->Port());
  Stopwatch watch;
  EXPECT_EQ(host_->OpenHostChannels(CT_REMOTE_INPUT), nullptr);
  // Without waiting out the host's bound.
  EXPECT_LT(watch.ElapsedMs(), kLongWaitMs);
}

TEST_F(LanDomainShortFormTest, NoPeerListensTheRequesterFails) {
  delete requester_->GetPeerAuthChannel(record_, 500);
  unsigned opened = 7;
  EXPECT_EQ(requester_->SetupChannels(CT_REMOTE_INPUT | CT_AUDIO, &opened), nullptr);
  EXPECT_EQ(opened, 0u);
  EXPECT_EQ(requester_->GetRegisteredHubCount(), 0u);
}

}  // namespace lan_domain_channels_test
