#include "jingle/XmppConnection.h"

#include <gloox/connectiondatahandler.h>
#include <gloox/logsink.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/PhysicalSocketServer.h"
#include "base/Thread.h"
#include "jingle/TaskHandler.h"
#include "support/kit/KitTime.h"
#include "support/kit/LoopbackListener.h"
#include "support/kit/SocketStream.h"

namespace qvtest {
namespace {

// The connection on a signalling thread of its own; the test's thread plays the
// server through a loopback listener. The handler answers every read at once, as
// a client answers a server's request.
class XmppConnectionTest : public ::testing::Test, public gloox::ConnectionDataHandler {
 protected:
  void SetUp() override {
    ASSERT_TRUE(listener_.IsListening());
    thread_.SetName("XmppConnectionTest", nullptr);
    thread_.Start();
    tasks_.Invoke(&thread_, [this] {
      auto* ss = static_cast<talk_base::PhysicalSocketServer*>(thread_.socketserver());
      connection_ = std::make_unique<qvjingle::XmppConnection>(this, log_, ss, "127.0.0.1",
                                                               listener_.Port(), kLongWaitMs);
      connection_->connect();
    });
    server_ = listener_.Accept(kLongWaitMs);
    ASSERT_NE(server_, nullptr);
    std::unique_lock<std::mutex> lock(mutex_);
    ASSERT_TRUE(changed_.wait_for(lock, std::chrono::milliseconds(kLongWaitMs), [&] { return connected_; }));
  }
  void TearDown() override {
    tasks_.Invoke(&thread_, [this] { connection_.reset(); });
    thread_.Stop();
  }

  void handleReceivedData(const gloox::ConnectionBase* /*connection*/, const std::string& data) override {
    // The kernel's mode as the client is about to answer: 1 while quick-ack is on
    // (nothing received is left unacknowledged), 0 in delayed-ACK mode.
    int quick = -1;
    socklen_t length = sizeof(quick);
    getsockopt(connection_->GetDescriptor(), IPPROTO_TCP, TCP_QUICKACK, &quick, &length);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quick_at_read_.push_back(quick);
    }
    connection_->send("re:" + data);
  }
  void handleConnect(const gloox::ConnectionBase* /*connection*/) override {
    std::lock_guard<std::mutex> lock(mutex_);
    connected_ = true;
    changed_.notify_all();
  }
  void handleDisconnect(const gloox::ConnectionBase* /*connection*/, gloox::ConnectionError /*reason*/) override {}

  // Sends |text| as the server and reads the client's whole answer.
  bool Exchange(const std::string& text) {
    if (send(server_->fd(), text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) {
      return false;
    }
    const std::string expected = "re:" + text;
    std::string answer;
    while (answer.size() < expected.size()) {
      pollfd ready{server_->fd(), POLLIN, 0};
      if (poll(&ready, 1, kLongWaitMs) <= 0) return false;
      char buffer[64];
      const ssize_t got = recv(server_->fd(), buffer, sizeof(buffer), 0);
      if (got < 0 && errno == EAGAIN) continue;
      if (got <= 0) return false;
      answer.append(buffer, static_cast<size_t>(got));
    }
    return answer == expected;
  }

  LoopbackListener listener_;
  talk_base::Thread thread_;
  qvjingle::TaskHandler tasks_;
  gloox::LogSink log_;
  std::unique_ptr<qvjingle::XmppConnection> connection_;
  std::unique_ptr<SocketStream> server_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool connected_ = false;
  std::vector<int> quick_at_read_;
};

// A server that keeps Nagle's algorithm holds its next stanza until the previous
// one is acknowledged: the client must never sit on an ACK. Linux turns delayed
// ACKs on once a connection answers promptly, which the rounds here do.
TEST_F(XmppConnectionTest, AcknowledgesEveryReadAtOnce) {
  constexpr int kRounds = 8;
  for (int i = 0; i < kRounds; ++i) {
    ASSERT_TRUE(Exchange("<iq id='" + std::to_string(i) + "'/>")) << "round " << i;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  ASSERT_GE(quick_at_read_.size(), static_cast<size_t>(kRounds));
  for (size_t i = 0; i < quick_at_read_.size(); ++i) EXPECT_EQ(quick_at_read_[i], 1) << "read " << i;
}

}  // namespace
}  // namespace qvtest
