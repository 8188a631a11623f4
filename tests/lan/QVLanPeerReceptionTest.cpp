// The LAN peer reception across loopback: one exchange per connection, handed on
// only once its first message is whole, silent and partial peers closed without
// holding up others, the served peer tied to the ids drawn meanwhile, bounded and
// undone starts, Start-Stop-Start.
#include "lan/QVLanPeerReception.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/NotificationManager.h"
#include "lan/QVLanChannelCreator.h"
#include "lan/QVLanDomain.h"
#include "lan/QVLanDomainConfiguration.h"
#include "lan/QVLanStream.h"
#include "support/kit/KitTime.h"
#include "support/lan/LanTestEnvironment.h"
#include "support/lan/LanTestListener.h"
#include "wire/QVPacketHeader.h"

// Named apart from the other test files' helpers (unity builds).
namespace lan_peer_reception_test {

using lantest::SendBytes;
using qvtest::Stopwatch;

// What arrives on |fd| until the peer closes or |ms| pass; *closed tells which.
std::string ReceiveUntilClosed(int fd, int ms, bool* closed) {
  std::string got;
  *closed = false;
  Stopwatch watch;
  while (watch.ElapsedMs() < ms) {
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, 50) != 1) continue;
    char buffer[256];
    const ssize_t n = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (n > 0) {
      got.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
      *closed = true;
      break;
    }
  }
  return got;
}

std::vector<uint8_t> Message(uint16_t type, const std::string& body) {
  std::vector<uint8_t> message;
  QVPacketHeader::Compose(type, QVPacketHeader::kRequestVersion, body.data(), body.size(),
                          &message);
  return message;
}

class LanPeerReceptionTest : public testing::Test {
 protected:
  void SetUp() override {
    QVLanChannelCreator::ResetForTesting();
    options_ = lantest::LanTestOptions();
    options_.configuration = &config_;
    // Long enough for sixteen connects past the backlog (refused SYNs come again
    // after a second).
    options_.incomingMessageWaitMs = 3000;
    options_.receptionBindRetryMs = 100;
    SetPort(kQVLanConfigReceptionPort, 0);
    SetPort(kQVLanConfigVideoPort, 0);
  }
  void TearDown() override {
    domain_.reset();
    QVLanChannelCreator::ResetForTesting();
  }
  void SetPort(const char* key, int port) {
    Map info;
    info["VALUE"] = QVObj(static_cast<int32_t>(port));
    notifications_.PostNotification(key, info);
  }
  QVLanPeerReception* MakeReception() {
    domain_ = std::make_unique<QVLanDomain>(options_);
    domain_->Init();
    return static_cast<QVLanPeerReception*>(domain_->GetPeerReception());
  }
  // Reads each handed-on message and answers it with "re:" and its body.
  void Echo(QVLanPeerReception* reception) {
    reception->SignalIncomingStream.connect([this](QVLiveDomain*, QVStream* stream) {
      uint8_t head[QVPacketHeader::kSize];
      if (stream->ReadWithTimeout(head, sizeof(head), nullptr, nullptr, 1, 0) !=
          talk_base::SR_SUCCESS) {
        return;
      }
      QVPacketHeader header;
      QVPacketHeader::Read(head, sizeof(head), &header);
      std::string body(header.Length, '\0');
      if (!body.empty() && stream->ReadWithTimeout(body.data(), body.size(), nullptr, nullptr, 1,
                                                   0) != talk_base::SR_SUCCESS) {
        return;
      }
      tied_ = domain_->GetTiedPeer(domain_->NextSerial());
      ++served_;
      const std::vector<uint8_t> answer = Message(header.Type, "re:" + body);
      stream->WriteWithTimeout(answer.data(), answer.size(), nullptr, nullptr, 1, 0);
    });
  }

  NotificationManager notifications_;
  QVLanDomainConfiguration config_{&notifications_};
  QVLanDomainOptions options_;
  std::unique_ptr<QVLanDomain> domain_;
  std::atomic<int> served_{0};
  std::atomic<uint32_t> tied_{0};
};

TEST_F(LanPeerReceptionTest, AnExchangeCompletesWhileSilentPeersWait) {
  QVLanPeerReception* reception = MakeReception();
  ASSERT_NE(reception, nullptr);
  Echo(reception);
  ASSERT_TRUE(reception->Start());
  const int port = reception->GetPort();
  ASSERT_NE(port, 0);
  EXPECT_NE(QVLanChannelCreator::CurrentChannelPort(), 0);

  // Sixteen peers that say nothing (one stops inside the header), and one whose
  // header promises more than it sends.
  std::vector<int> silent;
  for (int i = 0; i < 16; ++i) {
    silent.push_back(lantest::ConnectLoopbackFrom("127.0.0.1", port, 2000));
    ASSERT_GE(silent.back(), 0);
  }
  ASSERT_TRUE(SendBytes(silent[0], {0x00, 0x0D, 0x02}));
  std::vector<uint8_t> partial = Message(13, std::string(500, 'x'));
  partial.resize(20);
  ASSERT_TRUE(SendBytes(silent[1], partial));
  ASSERT_TRUE(qvtest::WaitUntil([&] { return reception->GetWaitingCount() == 16; }));

  // A whole message is answered at once.
  Stopwatch watch;
  const int client = lantest::ConnectLoopbackFrom("127.0.0.1", port, 2000);
  ASSERT_GE(client, 0);
  const std::vector<uint8_t> question = Message(13, "probe");
  ASSERT_TRUE(SendBytes(client, question));
  bool closed = false;
  const std::string answer = ReceiveUntilClosed(client, 3000, &closed);
  close(client);
  EXPECT_TRUE(closed);  // one exchange, then closed
  EXPECT_LT(watch.ElapsedMs(), 900);
  ASSERT_EQ(answer.size(), QVPacketHeader::kSize + 8);
  EXPECT_EQ(answer.substr(QVPacketHeader::kSize), "re:probe");
  EXPECT_EQ(served_.load(), 1);
  // The id drawn while it was served is tied to its address.
  EXPECT_EQ(tied_.load(), 0x7F000001u);

  // At the limit the oldest waiting peer (the partial header) went; the others
  // are closed at their deadline without an emit.
  for (int fd : silent) {
    ReceiveUntilClosed(fd, 5000, &closed);
    EXPECT_TRUE(closed);
    close(fd);
  }
  EXPECT_EQ(served_.load(), 1);
  EXPECT_TRUE(qvtest::WaitUntil([&] { return reception->GetWaitingCount() == 0; }));
}

TEST_F(LanPeerReceptionTest, StartStopStartListensAgainOnThePort) {
  // The port is free between Stop and Start: one that no automatic pick of
  // another socket can take meanwhile.
  const int chosen = lantest::FreeLoopbackPortRun(1);
  ASSERT_NE(chosen, 0);
  SetPort(kQVLanConfigReceptionPort, chosen);
  QVLanPeerReception* reception = MakeReception();
  Echo(reception);
  ASSERT_TRUE(reception->Start());
  const int port = reception->GetPort();
  EXPECT_EQ(port, chosen);
  reception->Stop();
  EXPECT_FALSE(reception->IsRunning());
  EXPECT_EQ(QVLanChannelCreator::CurrentChannelPort(), 0);
  EXPECT_EQ(QVLanChannelCreator::GetChannelCreator(), nullptr);
  reception->Init(port);
  ASSERT_TRUE(reception->Start());
  EXPECT_EQ(reception->GetPort(), port);
  EXPECT_NE(QVLanChannelCreator::CurrentChannelPort(), 0);
  const int client = lantest::ConnectLoopbackFrom("127.0.0.1", port, 2000);
  // The header and the body apart: handed on once the body is there too.
  std::vector<uint8_t> message = Message(3, "again");
  ASSERT_TRUE(SendBytes(client, std::vector<uint8_t>(message.begin(), message.begin() + 4)));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(SendBytes(client, std::vector<uint8_t>(message.begin() + 4, message.begin() + 8)));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(served_.load(), 0);
  ASSERT_TRUE(SendBytes(client, std::vector<uint8_t>(message.begin() + 8, message.end())));
  bool closed = false;
  EXPECT_EQ(ReceiveUntilClosed(client, 3000, &closed).substr(QVPacketHeader::kSize), "re:again");
  close(client);
}

TEST_F(LanPeerReceptionTest, AHeldReceptionPortFailsWithinTheAttempts) {
  lantest::LanTestListener holder;
  ASSERT_TRUE(holder.IsListening());
  SetPort(kQVLanConfigReceptionPort, holder.Port());
  QVLanPeerReception* reception = MakeReception();
  Stopwatch watch;
  EXPECT_FALSE(reception->Start());
  EXPECT_LT(watch.ElapsedMs(), options_.receptionBindAttempts * options_.receptionBindRetryMs + 1000);
  EXPECT_FALSE(reception->IsRunning());
  EXPECT_EQ(QVLanChannelCreator::CurrentChannelPort(), 0);
}

TEST_F(LanPeerReceptionTest, AHeldChannelPortUndoesTheStart) {
  lantest::LanTestListener holder;
  ASSERT_TRUE(holder.IsListening());
  int port = 0;
  {
    lantest::LanTestListener probe;  // a free port for the reception
    port = probe.Port();
  }
  SetPort(kQVLanConfigReceptionPort, port);
  SetPort(kQVLanConfigVideoPort, holder.Port());
  QVLanPeerReception* reception = MakeReception();
  EXPECT_FALSE(reception->Start());
  EXPECT_FALSE(reception->IsRunning());
  EXPECT_EQ(QVLanChannelCreator::CurrentChannelPort(), 0);
  // The reception port was let go again: with a free channel port it starts there.
  SetPort(kQVLanConfigVideoPort, 0);
  ASSERT_TRUE(reception->Start());
  EXPECT_EQ(reception->GetPort(), port);
}

TEST_F(LanPeerReceptionTest, ASecondReceptionDoesNotReplaceARunningCreator) {
  QVLanPeerReception* first = MakeReception();
  ASSERT_TRUE(first->Start());
  const int channelPort = QVLanChannelCreator::CurrentChannelPort();
  QVLanDomain other(options_);
  other.Init();
  auto* second = static_cast<QVLanPeerReception*>(other.GetPeerReception());
  EXPECT_FALSE(second->Start());
  EXPECT_EQ(QVLanChannelCreator::CurrentChannelPort(), channelPort);
  uint8_t* reply = reinterpret_cast<uint8_t*>(1);
  int length = 7;
  QVPacketHeader header;
  first->AnswerProbe(header, nullptr, 0, &reply, &length);
  EXPECT_EQ(reply, nullptr);
  EXPECT_EQ(length, 0);
}

}  // namespace lan_peer_reception_test
