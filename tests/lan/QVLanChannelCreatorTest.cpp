// The channel-create exchange: its bytes, the accepting creator against scripted
// peers over loopback, and CreateChannel against a creator of our own.
#include "lan/QVLanChannelCreator.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/SocketAddress.h"
#include "base/SocketSyscalls.h"
#include "core/QVSocketManager.h"
#include "wire/QVLanChannelRequest.h"
#include "lan/QVLanStream.h"
#include "support/kit/KitTime.h"
#include "support/kit/SocketStream.h"
#include "support/lan/LanTestEnvironment.h"
#include "support/lan/LanTestListener.h"
#include "support/lan/RecordingAcceptor.h"
#include "support/lan/ScopedLanChannelCreator.h"

// Named apart from the other test files' helpers (unity builds).
namespace lan_channel_creator_test {

using lantest::LanTestOptions;
using lantest::RecordingAcceptor;
using lantest::ScopedLanChannelCreator;
using qvtest::kLongWaitMs;
using qvtest::SocketStream;
using qvtest::Stopwatch;
using talk_base::SR_BLOCK;
using talk_base::SR_EOS;
using talk_base::SR_SUCCESS;
using Bytes = std::vector<uint8_t>;

const Bytes kAccepted = {0x00, 0x0A, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00};
const Bytes kRefused = {0x00, 0x0A, 0x00, 0x00, 0x00, 0x04, 0xFF, 0xFF, 0x00, 0x00};
const uint32_t kLoopback = 0x7F000001;

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

Bytes RequestFor(int32_t id, uint32_t type = 16, uint32_t kind = 1) {
  QVLanChannelRequest request;
  request.ChannelId = id;
  request.ChannelType = type;
  request.Kind = kind;
  const auto bytes = request.ToBytes();
  return Bytes(bytes.begin(), bytes.end());
}

// A scripted peer of the creator: a plain loopback connection from |source|.
std::unique_ptr<SocketStream> Peer(int port, const char* source = "127.0.0.1") {
  const int fd = lantest::ConnectLoopbackFrom(source, port, kLongWaitMs);
  if (fd < 0) return nullptr;
  return std::make_unique<SocketStream>(fd);
}

bool Send(SocketStream* peer, const Bytes& bytes) {
  return peer->WriteWithTimeout(bytes.data(), bytes.size(), nullptr, nullptr, 2, 0) == SR_SUCCESS;
}

// The 10-byte answer, or empty when none came within |ms|.
Bytes Answer(SocketStream* peer, int ms = kLongWaitMs) {
  Bytes answer(QVLanChannelRequest::kAnswerSize);
  peer->SetDefaultTimeoutMs(ms);
  if (peer->ReadWithTimeout(answer.data(), answer.size(), nullptr, nullptr, 0, 0) != SR_SUCCESS) {
    return Bytes();
  }
  return answer;
}

// Whether the creator closed the connection within |ms|: end of stream, or a reset
// when it left part of a refused request unread.
bool ClosedByCreator(SocketStream* peer, int ms = kLongWaitMs) {
  uint8_t byte;
  peer->SetDefaultTimeoutMs(ms);
  const talk_base::StreamResult result = peer->ReadWithTimeout(&byte, 1, nullptr, nullptr, 0, 0);
  return result == SR_EOS || result == talk_base::SR_ERROR;
}

class ChannelCreatorTest : public ::testing::Test {
 protected:
  void SetUp() override { StartCreator(Options()); }
  // A creator with |options| in place of the one running; the acceptor is registered
  // under a fresh id.
  void StartCreator(const QVLanDomainOptions& options) {
    creator_.reset();
    creator_ = std::make_unique<ScopedLanChannelCreator>(options);
    ASSERT_TRUE(creator_->ok());
    id_ = static_cast<int32_t>(QVLanChannelCreator::NextChannelId());
    ASSERT_TRUE(creator_->creator()->RegisterAcceptor(id_, &acceptor_, kLoopback));
  }
  void TearDown() override {
    talk_base::SetSocketSyscallsForTesting(nullptr);
    creator_.reset();
  }
  virtual QVLanDomainOptions Options() { return LanTestOptions(); }
  int Port() const { return creator_->Port(); }

  QVSocketManager manager_;  // serves the accepted channels; outlives them
  RecordingAcceptor acceptor_{&manager_, LanTestOptions().stream};
  std::unique_ptr<ScopedLanChannelCreator> creator_;
  int32_t id_ = 0;
};

// ---- One request, one verdict ----

struct RequestCase {
  const char* name;
  // The request; id -1 stands for the registered id.
  Bytes (*request)(int32_t registered);
  const char* source;
  bool accepted;
};

class ChannelRequestTableTest : public ChannelCreatorTest,
                                public ::testing::WithParamInterface<RequestCase> {};

TEST_P(ChannelRequestTableTest, AnswersAndHandsOver) {
  const RequestCase& c = GetParam();
  auto peer = Peer(Port(), c.source);
  ASSERT_TRUE(peer);
  Stopwatch watch;
  ASSERT_TRUE(Send(peer.get(), c.request(id_)));
  const Bytes answer = Answer(peer.get());
  if (c.accepted) {
    EXPECT_EQ(answer, kAccepted);
    RecordingAcceptor::Accepted accepted = acceptor_.Take(kLongWaitMs);
    ASSERT_TRUE(accepted.stream);
    EXPECT_EQ(accepted.channelType, 16u);
    EXPECT_EQ(accepted.kind, 1u);
    // The connection now carries the channel.
    ASSERT_TRUE(Send(peer.get(), {'h', 'i'}));
    char got[2];
    EXPECT_EQ(accepted.stream->ReadWithTimeout(got, 2, nullptr, nullptr, 2, 0), SR_SUCCESS);
    EXPECT_EQ(std::string(got, 2), "hi");
  } else {
    EXPECT_EQ(answer, kRefused);
    EXPECT_TRUE(ClosedByCreator(peer.get()));
    EXPECT_EQ(acceptor_.AcceptCalls(), 0);
    // Refused at once, not after the acceptor wait.
    EXPECT_LT(watch.ElapsedMs(), LanTestOptions().acceptorWaitMs);
  }
}

Bytes WithByte(Bytes bytes, size_t at, uint8_t value) {
  bytes[at] = value;
  return bytes;
}

const RequestCase kRequestCases[] = {
    {"Registered", [](int32_t id) { return RequestFor(id); }, "127.0.0.1", true},
    {"Version7", [](int32_t id) { return WithByte(RequestFor(id), 2, 7); }, "127.0.0.1", true},
    {"NeverDrawnId", [](int32_t) { return RequestFor(0x7FFF0000); }, "127.0.0.1", false},
    {"Length11",
     [](int32_t id) {
       Bytes b = WithByte(RequestFor(id), 5, 11);
       b.pop_back();
       return b;
     },
     "127.0.0.1", false},
    {"Length13",
     [](int32_t id) {
       Bytes b = WithByte(RequestFor(id), 5, 13);
       b.push_back(0);
       return b;
     },
     "127.0.0.1", false},
    {"NotAChannelRequest", [](int32_t id) { return WithByte(RequestFor(id), 1, 8); }, "127.0.0.1",
     false},
    {"FromAnotherHost", [](int32_t id) { return RequestFor(id); }, "127.0.0.5", false},
};

INSTANTIATE_TEST_SUITE_P(Requests, ChannelRequestTableTest, ::testing::ValuesIn(kRequestCases),
                         [](const ::testing::TestParamInfo<RequestCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- The accepting side over time ----

TEST_F(ChannelCreatorTest, AnAcceptorThatDeclinesRefuses) {
  acceptor_.SetCanAccept(false);
  auto peer = Peer(Port());
  ASSERT_TRUE(Send(peer.get(), RequestFor(id_)));
  EXPECT_EQ(Answer(peer.get()), kRefused);
  EXPECT_TRUE(ClosedByCreator(peer.get()));
  EXPECT_EQ(acceptor_.CanAcceptCalls(), 1);
  EXPECT_EQ(acceptor_.AcceptCalls(), 0);
}

// The silent peer's deadline runs from its accept, which comes after its connect
// began: the refusal is timed from there (the second peer's steps between take
// what a loaded machine gives them).
TEST_F(ChannelCreatorTest, ASilentPeerDelaysNobodyAndIsRefusedAtItsDeadline) {
  Stopwatch sinceSilentConnect;
  auto silent = Peer(Port());
  ASSERT_TRUE(silent);
  ASSERT_TRUE(Send(silent.get(), {0x00, 0x09, 0x00}));  // a header begun, never finished
  SleepMs(50);

  auto second = Peer(Port());
  Stopwatch watch;
  ASSERT_TRUE(Send(second.get(), RequestFor(id_)));
  EXPECT_EQ(Answer(second.get()), kAccepted);
  EXPECT_LT(watch.ElapsedMs(), LanTestOptions().channelRequestReadMs);

  EXPECT_EQ(Answer(silent.get()), kRefused);
  // Less 10 ms for the clocks' granularity.
  EXPECT_GE(sinceSilentConnect.ElapsedMs(), LanTestOptions().channelRequestReadMs - 10);
  EXPECT_TRUE(ClosedByCreator(silent.get()));
}

TEST_F(ChannelCreatorTest, ADrawnIdRegisteredLaterIsServed) {
  const int32_t later = static_cast<int32_t>(QVLanChannelCreator::NextChannelId());
  RecordingAcceptor late_acceptor(&manager_, LanTestOptions().stream);
  auto peer = Peer(Port());
  Stopwatch watch;
  ASSERT_TRUE(Send(peer.get(), RequestFor(later)));
  SleepMs(500);

  // Meanwhile other requests are served.
  auto other = Peer(Port());
  ASSERT_TRUE(Send(other.get(), RequestFor(id_)));
  EXPECT_EQ(Answer(other.get()), kAccepted);

  ASSERT_TRUE(QVLanChannelCreator::RegisterCurrentAcceptor(later, &late_acceptor, kLoopback));
  EXPECT_EQ(Answer(peer.get()), kAccepted);
  EXPECT_GE(watch.ElapsedMs(), 500);
  EXPECT_TRUE(late_acceptor.Take(kLongWaitMs).stream);
  QVLanChannelCreator::UnregisterCurrentAcceptor(later, &late_acceptor);
}

TEST_F(ChannelCreatorTest, ADrawnIdNobodyRegistersIsRefusedAfterTheWait) {
  const int32_t never = static_cast<int32_t>(QVLanChannelCreator::NextChannelId());
  auto peer = Peer(Port());
  Stopwatch watch;
  ASSERT_TRUE(Send(peer.get(), RequestFor(never)));
  EXPECT_EQ(Answer(peer.get()), kRefused);
  EXPECT_GE(watch.ElapsedMs(), LanTestOptions().acceptorWaitMs - 10);
  EXPECT_TRUE(ClosedByCreator(peer.get()));
}

TEST_F(ChannelCreatorTest, RegistrationsBelongToTheirAcceptors) {
  RecordingAcceptor other(&manager_);
  EXPECT_FALSE(creator_->creator()->RegisterAcceptor(id_, &other, kLoopback));
  // Another acceptor's unregistration leaves the entry alone.
  creator_->creator()->UnregisterAcceptor(id_, &other);
  auto peer = Peer(Port());
  ASSERT_TRUE(Send(peer.get(), RequestFor(id_)));
  EXPECT_EQ(Answer(peer.get()), kAccepted);
  EXPECT_EQ(other.AcceptCalls(), 0);

  creator_->creator()->UnregisterAcceptor(id_, &acceptor_);
  auto late = Peer(Port());
  ASSERT_TRUE(Send(late.get(), RequestFor(id_)));
  EXPECT_EQ(Answer(late.get()), kRefused);
}

TEST_F(ChannelCreatorTest, AnAcceptorWithoutAddressAdmitsNobody) {
  RecordingAcceptor closed(&manager_);
  const int32_t id = static_cast<int32_t>(QVLanChannelCreator::NextChannelId());
  ASSERT_TRUE(creator_->creator()->RegisterAcceptor(id, &closed, 0));
  auto peer = Peer(Port());
  ASSERT_TRUE(Send(peer.get(), RequestFor(id)));
  EXPECT_EQ(Answer(peer.get()), kRefused);
  EXPECT_EQ(closed.CanAcceptCalls(), 0);
}

std::atomic<bool> g_fail_answers{false};

ssize_t SendFailingAcceptAnswers(int fd, const void* data, size_t length, int flags) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (g_fail_answers.load() && length == QVLanChannelRequest::kAnswerSize && bytes[1] == 10 &&
      bytes[6] == 0) {
    errno = ECONNRESET;
    return -1;
  }
  return talk_base::SystemSocketSyscalls().send(fd, data, length, flags);
}

TEST_F(ChannelCreatorTest, AnAcceptanceThatCannotBeSentIsNotHandedOn) {
  // The creator's thread reads the table until the fixture ends it, after this body:
  // the table outlives the test.
  static const talk_base::SocketSyscalls table = [] {
    talk_base::SocketSyscalls failing = talk_base::SystemSocketSyscalls();
    failing.send = SendFailingAcceptAnswers;
    return failing;
  }();
  g_fail_answers = true;
  talk_base::SetSocketSyscallsForTesting(&table);
  auto peer = Peer(Port());
  ASSERT_TRUE(Send(peer.get(), RequestFor(id_)));
  EXPECT_TRUE(ClosedByCreator(peer.get()));
  EXPECT_EQ(acceptor_.CanAcceptCalls(), 1);
  EXPECT_EQ(acceptor_.AcceptCalls(), 0);
  // The acceptor, which took the channel, hears that it will not come.
  EXPECT_EQ(acceptor_.NotDeliveredCalls(), 1);
  g_fail_answers = false;
}

class ChannelCreatorLimitTest : public ChannelCreatorTest {
 protected:
  QVLanDomainOptions Options() override {
    QVLanDomainOptions options = LanTestOptions();
    options.maxPendingChannelRequests = 4;
    options.channelRequestReadMs = 5000;
    return options;
  }
};

TEST_F(ChannelCreatorLimitTest, AtTheLimitTheOldestRequestIsClosed) {
  std::vector<std::unique_ptr<SocketStream>> silent;
  for (int i = 0; i < 4; ++i) {
    silent.push_back(Peer(Port()));
    ASSERT_TRUE(silent.back());
    SleepMs(20);  // accepted in this order
  }
  auto fresh = Peer(Port());
  EXPECT_TRUE(ClosedByCreator(silent.front().get(), 2000));
  ASSERT_TRUE(Send(fresh.get(), RequestFor(id_)));
  EXPECT_EQ(Answer(fresh.get()), kAccepted);
  // The others still wait for their requests.
  uint8_t byte;
  silent[1]->SetDefaultTimeoutMs(100);
  EXPECT_EQ(silent[1]->ReadWithTimeout(&byte, 1, nullptr, nullptr, 0, 0), SR_BLOCK);
}

// ---- The requesting side ----

// Test options whose waits only catch a hang: with the short ones, a loaded machine
// that leaves the requester unscheduled for a second between its connect and its
// request has the creator refuse it, and one that leaves the creator so for two has
// the requester give up on the answer.
QVLanDomainOptions PatientOptions() {
  QVLanDomainOptions options = LanTestOptions();
  options.channelConnectMs = kLongWaitMs;
  options.channelRequestWriteMs = kLongWaitMs;
  options.channelAnswerReadMs = kLongWaitMs;
  options.channelRequestReadMs = kLongWaitMs;
  options.stream.connectTimeoutSeconds = qvtest::kLongWaitSeconds;
  options.stream.readTimeoutSeconds = qvtest::kLongWaitSeconds;
  options.stream.writeTimeoutSeconds = qvtest::kLongWaitSeconds;
  return options;
}

TEST_F(ChannelCreatorTest, CreateChannelOpensAChannelThatCarriesBytes) {
  const QVLanDomainOptions patient = PatientOptions();
  ASSERT_NO_FATAL_FAILURE(StartCreator(patient));
  const int seconds = qvtest::kLongWaitSeconds;
  QVSocketManager client_manager;
  std::unique_ptr<QVLanStream> channel(QVLanChannelCreator::CreateChannel(
      &client_manager, talk_base::SocketAddress("127.0.0.1", Port()), id_, 0x4000,
      kQVChannelRequestRecovery, patient));
  ASSERT_TRUE(channel);
  RecordingAcceptor::Accepted accepted = acceptor_.Take(kLongWaitMs);
  ASSERT_TRUE(accepted.stream);
  EXPECT_EQ(accepted.channelType, 0x4000u);
  EXPECT_EQ(accepted.kind, static_cast<uint32_t>(kQVChannelRequestRecovery));
  EXPECT_EQ(channel->WriteWithTimeout("ping", 4, nullptr, nullptr, seconds, 0), SR_SUCCESS);
  char got[4];
  EXPECT_EQ(accepted.stream->ReadWithTimeout(got, 4, nullptr, nullptr, seconds, 0), SR_SUCCESS);
  EXPECT_EQ(std::string(got, 4), "ping");
  EXPECT_EQ(accepted.stream->WriteWithTimeout("pong", 4, nullptr, nullptr, seconds, 0), SR_SUCCESS);
  EXPECT_EQ(channel->ReadWithTimeout(got, 4, nullptr, nullptr, seconds, 0), SR_SUCCESS);
  EXPECT_EQ(std::string(got, 4), "pong");

  // Refused: null, told apart from an exchange that failed.
  int failure = 0;
  EXPECT_EQ(QVLanChannelCreator::CreateChannel(&client_manager,
                                               talk_base::SocketAddress("127.0.0.1", Port()),
                                               0x7FFF0001, 16, 1, patient, &failure),
            nullptr);
  EXPECT_EQ(failure, QVLanChannelCreator::kChannelRefusedByPeer);
}

TEST(LanCreateChannelTest, APeerThatNeverAnswersEndsWithinTheBound) {
  QVSocketManager manager;
  lantest::LanTestListener silent(&manager);  // accepts in its backlog, never answers
  QVLanDomainOptions options = LanTestOptions();
  options.channelAnswerReadMs = 300;
  Stopwatch watch;
  EXPECT_EQ(QVLanChannelCreator::CreateChannel(&manager, silent.Address(), 1, 16, 1, options),
            nullptr);
  EXPECT_GE(watch.ElapsedMs(), 290);
  EXPECT_LT(watch.ElapsedMs(), kLongWaitMs);
}

// ---- Process-wide state ----

TEST(LanChannelCreatorStateTest, CounterCurrentCreatorAndReception) {
  QVLanChannelCreator::ResetForTesting();
  EXPECT_EQ(QVLanChannelCreator::NextChannelId(), 1u);
  EXPECT_EQ(QVLanChannelCreator::NextChannelId(), 2u);
  EXPECT_EQ(QVLanChannelCreator::NextChannelId(), 3u);

  // Before any reception: made on demand, one at a time.
  QVLanChannelCreator* first = QVLanChannelCreator::GetChannelCreator();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(QVLanChannelCreator::GetChannelCreator(), first);
  EXPECT_EQ(QVLanChannelCreator::CurrentChannelPort(), 0);
  QVSocketManager manager;
  RecordingAcceptor early(&manager);
  ASSERT_TRUE(QVLanChannelCreator::RegisterCurrentAcceptor(2, &early, kLoopback));

  // A reception's creator takes over the acceptors of the one made before.
  auto* listening = new QVLanChannelCreator(LanTestOptions());
  ASSERT_TRUE(listening->StartReception(0));
  ASSERT_TRUE(listening->Start());
  EXPECT_EQ(QVLanChannelCreator::GetChannelCreator(), listening);
  EXPECT_EQ(QVLanChannelCreator::CurrentChannelPort(), listening->GetChannelPort());
  auto peer = Peer(listening->GetChannelPort());
  ASSERT_TRUE(Send(peer.get(), RequestFor(2)));
  EXPECT_EQ(Answer(peer.get()), kAccepted);

  // Once the reception's creator is released there is none, and hubs that go away
  // later find nothing to unregister from.
  QVLanChannelCreator::ReleaseChannelCreator();
  EXPECT_EQ(QVLanChannelCreator::GetChannelCreator(), nullptr);
  EXPECT_EQ(QVLanChannelCreator::CurrentChannelPort(), 0);
  QVLanChannelCreator::UnregisterCurrentAcceptor(2, &early);
  EXPECT_FALSE(QVLanChannelCreator::RegisterCurrentAcceptor(4, &early, kLoopback));
  QVLanChannelCreator::ResetForTesting();
}

TEST(LanChannelCreatorStateTest, AListenAddressThatIsNoIPv4AddressFails) {
  QVLanDomainOptions options = LanTestOptions();
  options.listenAddress = "localhost";
  QVLanChannelCreator creator(options);
  EXPECT_FALSE(creator.StartReception(0));
  QVLanChannelCreator::ResetForTesting();
}

}  // namespace lan_channel_creator_test
