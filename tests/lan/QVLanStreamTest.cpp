// The LAN stream over real loopback TCP connections: the results and errors of its
// timed transfers, the hold, the wake-up, ReadAll's budget, WriteAll against a peer
// that never reads, and the timed connect.
#include "lan/QVLanStream.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/SocketSyscalls.h"
#include "core/QVAsyncSocket.h"
#include "core/QVSocketManager.h"
#include "lan/QVLanDomainOptions.h"
#include "support/ScopedJoin.h"
#include "support/kit/KitTime.h"
#include "support/lan/LanTestEnvironment.h"
#include "support/lan/LanTestListener.h"

// Named apart from the other test files' helpers (unity builds).
namespace lan_stream_test {

using lantest::LanStreamPair;
using lantest::LanTestListener;
using lantest::MakeLanStreamPair;
using lantest::PendingBytes;
using lantest::SendText;
using lantest::WaitsBegun;
using lantest::WaitUntilWaiting;
using qvtest::kLongWaitMs;
using qvtest::Stopwatch;
using talk_base::SR_BLOCK;
using talk_base::SR_ERROR;
using talk_base::SR_SUCCESS;
using talk_base::StreamResult;

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The time-out of a read that something else must end: past the long wait.
constexpr int kBlockedReadSeconds = 3 * qvtest::kLongWaitSeconds;

// Everything |stream| receives until its peer closes (at most |limit| bytes and one
// read more). The peer's kernel may take long to pass on what a full window held
// back (its retransmission waits grow while nobody reads): each stretch may take
// far longer than the long wait.
std::vector<uint8_t> ReadUntilPeerCloses(QVLanStream* stream, size_t limit) {
  std::vector<uint8_t> got;
  std::vector<uint8_t> chunk(65536);
  StreamResult last = SR_SUCCESS;
  int error = 0;
  while (last == SR_SUCCESS && got.size() <= limit) {
    size_t count = 0;
    last = stream->ReadWithTimeout(chunk.data(), chunk.size(), &count, &error,
                                   kBlockedReadSeconds, 0);
    got.insert(got.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(count));
  }
  EXPECT_EQ(last, SR_ERROR);
  EXPECT_EQ(error, kQVStreamErrorPeerClosed);
  return got;
}

class LanStreamFixture {
 protected:
  void MakePair() {
    pair_ = MakeLanStreamPair(&client_manager_, &server_manager_, lantest::LanTestOptions().stream);
    ASSERT_TRUE(pair_.client && pair_.server);
  }
  // Runs |work| on a helper thread, joined at the end of the test.
  void Later(std::function<void()> work) { helpers_.emplace_back(std::move(work)); }
  void JoinHelpers() {
    for (std::thread& helper : helpers_) helper.join();
    helpers_.clear();
  }

  // Declared first: the streams' sockets go before their managers.
  QVSocketManager client_manager_;
  QVSocketManager server_manager_;
  LanStreamPair pair_;
  std::vector<std::thread> helpers_;
};

// ---- What one timed read answers ----

struct ReadCase {
  const char* name;
  // Prepares the connection; may start helpers that act during the read.
  std::function<void(LanStreamPair&, const std::function<void(std::function<void()>)>&)> arrange;
  int seconds;
  int microseconds;
  StreamResult result;
  int error;
  size_t count;
};

class LanStreamReadTest : public ::testing::TestWithParam<ReadCase>, public LanStreamFixture {
 protected:
  void SetUp() override { MakePair(); }
  void TearDown() override { JoinHelpers(); }
};

TEST_P(LanStreamReadTest, AnswersAsItsTableSays) {
  const ReadCase& c = GetParam();
  c.arrange(pair_, [this](std::function<void()> work) { Later(std::move(work)); });
  char buffer[8] = {};
  size_t count = 99;
  int error = -7;
  Stopwatch watch;
  EXPECT_EQ(pair_.server->ReadWithTimeout(buffer, sizeof(buffer), &count, &error, c.seconds,
                                          c.microseconds),
            c.result);
  EXPECT_EQ(error, c.error);
  EXPECT_EQ(count, c.count);
  EXPECT_LT(watch.ElapsedMs(), kLongWaitMs);
}

const ReadCase kReadCases[] = {
    {"Held", [](LanStreamPair& p, auto) { p.server->HoldOn(); }, -1, 0, SR_BLOCK,
     kQVStreamErrorHeld, 0},
    {"ClosedHere", [](LanStreamPair& p, auto) { p.server->Close(); }, -1, 0, SR_ERROR,
     kQVStreamErrorClosed, 0},
    // The helpers act once the read waits; its time-out is far beyond the long wait
    // that the read must end within.
    {"ClosedWhileWaiting",
     [](LanStreamPair& p, auto later) {
       QVLanStream* server = p.server.get();
       later([server, before = WaitsBegun(server)] {
         WaitUntilWaiting(server, before);
         server->Close();
       });
     },
     kBlockedReadSeconds, 0, SR_ERROR, kQVStreamErrorClosed, 0},
    {"WokenWhileWaitingKeepsThePartialCount",
     [](LanStreamPair& p, auto later) {
       ASSERT_TRUE(SendText(p.client.get(), "abc"));
       QVLanStream* server = p.server.get();
       later([server, before = WaitsBegun(server)] {
         WaitUntilWaiting(server, before);
         server->WakeUp();
       });
     },
     kBlockedReadSeconds, 0, SR_BLOCK, kQVStreamErrorHeld, 3},
    {"WakeBeforeTheWaitEndsIt", [](LanStreamPair& p, auto) { p.server->WakeUp(); }, -1, 0,
     SR_BLOCK, kQVStreamErrorHeld, 0},
    {"NoWakeLeftAfterContinue",
     [](LanStreamPair& p, auto later) {
       p.server->HoldOn();
       p.server->Continue();
       // Sent once the read waits: a wake left from the hold would have ended it.
       QVLanStream* client = p.client.get();
       QVLanStream* server = p.server.get();
       later([client, server, before = WaitsBegun(server)] {
         WaitUntilWaiting(server, before);
         SendText(client, "12345678");
       });
     },
     kBlockedReadSeconds, 0, SR_SUCCESS, 0, 8},
    {"PeerClosed", [](LanStreamPair& p, auto) { p.client.reset(); }, -1, 0, SR_ERROR,
     kQVStreamErrorPeerClosed, 0},
    {"TimedOut", [](LanStreamPair&, auto) {}, 0, 100000, SR_BLOCK, kQVStreamErrorHeld, 0},
    {"Whole", [](LanStreamPair& p, auto) { ASSERT_TRUE(SendText(p.client.get(), "12345678")); },
     -1, 0, SR_SUCCESS, 0, 8},
};

INSTANTIATE_TEST_SUITE_P(Cases, LanStreamReadTest, ::testing::ValuesIn(kReadCases),
                         [](const ::testing::TestParamInfo<ReadCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- The rest of the stream ----

class LanStreamTest : public ::testing::Test, public LanStreamFixture {
 protected:
  void SetUp() override { MakePair(); }
  void TearDown() override { JoinHelpers(); }
};

TEST_F(LanStreamTest, HeldAndClosedWrites) {
  // Held: the write answers at once and leaves the error alone.
  pair_.client->HoldOn();
  int error = -7;
  EXPECT_EQ(pair_.client->WriteWithTimeout("x", 1, nullptr, &error, -1, 0), SR_BLOCK);
  EXPECT_EQ(error, -7);
  EXPECT_EQ(pair_.client->WriteAll("x", 1, nullptr, &error), SR_BLOCK);
  pair_.client->Continue();

  // Closed here: reads stop, writes still go out, the socket is still connected.
  pair_.client->Close();
  EXPECT_TRUE(SendText(pair_.client.get(), "late"));
  EXPECT_EQ(pair_.client->GetState(), talk_base::SS_OPEN);
  char got[4];
  EXPECT_EQ(pair_.server->ReadWithTimeout(got, 4, nullptr, nullptr, 2, 0), SR_SUCCESS);
  EXPECT_EQ(std::string(got, 4), "late");
  size_t count = 0;
  EXPECT_EQ(pair_.client->ReadWithTimeout(got, 0, &count, &error, 2, 0), SR_ERROR);
  EXPECT_EQ(error, kQVStreamErrorClosed);
}

TEST_F(LanStreamTest, ZeroLengthReadSucceedsWithoutWaiting) {
  size_t count = 7;
  Stopwatch watch;
  EXPECT_EQ(pair_.server->ReadWithTimeout(nullptr, 0, &count, nullptr, -1, 0), SR_SUCCESS);
  EXPECT_EQ(count, 0u);
  EXPECT_LT(watch.ElapsedMs(), kLongWaitMs);
}

TEST_F(LanStreamTest, AHoldDropsWhatArrivesUntilContinue) {
  std::atomic<bool> saw_read_event{false};
  pair_.server->SignalEvent.connect([&](talk_base::StreamInterface*, int events, int) {
    if (events == talk_base::SE_READ) saw_read_event = true;
  });
  ASSERT_TRUE(SendText(pair_.client.get(), "before"));
  ASSERT_TRUE(pair_.server->HoldOn());

  // The hub's hold-on thread: serves the held socket until told to stop.
  talk_base::AsyncSocket* held[] = {pair_.server->GetSocket()};
  std::thread holder([&] { server_manager_.HoldOnSockets(held, 1); });
  const qvtest::ScopedJoin holderJoin(holder, [&] { server_manager_.StopHoldOn(); });
  ASSERT_TRUE(SendText(pair_.client.get(), "during the hold"));
  EXPECT_TRUE(qvtest::WaitUntil([&] { return saw_read_event.load() && PendingBytes(pair_.server.get()) == 0; }));
  server_manager_.StopHoldOn();
  holder.join();

  // Bytes still pending when the hold ends are dropped as well.
  ASSERT_TRUE(SendText(pair_.client.get(), "pending"));
  ASSERT_TRUE(qvtest::WaitUntil([&] { return PendingBytes(pair_.server.get()) == 7; }));
  pair_.server->Continue();
  EXPECT_FALSE(pair_.server->IsHeld());

  ASSERT_TRUE(SendText(pair_.client.get(), "after"));
  char got[5];
  EXPECT_EQ(pair_.server->ReadWithTimeout(got, 5, nullptr, nullptr, 2, 0), SR_SUCCESS);
  EXPECT_EQ(std::string(got, 5), "after");
  EXPECT_EQ(PendingBytes(pair_.server.get()), 0);
}

TEST_F(LanStreamTest, ReadAllGivesUpAfterItsBudgetOfSilentAttempts) {
  char buffer[8];
  size_t count = 7;
  int error = 0;
  Stopwatch watch;
  EXPECT_EQ(pair_.server->ReadAll(buffer, sizeof(buffer), &count, &error, 2, 0, 100000), SR_ERROR);
  EXPECT_EQ(error, kQVStreamErrorOverBudget);
  EXPECT_EQ(count, 0u);
  // Two timed-out attempts, less 10 ms for the clocks' granularity.
  EXPECT_GE(watch.ElapsedMs(), 2 * 100 - 10);
}

// The attempts end by wake-ups only (their time-out lies far beyond the long wait),
// so which attempt the byte arrives in does not depend on the machine's pace. A
// woken attempt that brought nothing counts against the budget as a timed-out one.
TEST_F(LanStreamTest, ReadAllBudgetStartsAgainWhenAByteArrives) {
  QVLanStream* server = pair_.server.get();
  char buffer[8] = {};
  size_t count = 0;
  int error = 0;
  StreamResult result = SR_SUCCESS;
  std::atomic<bool> finished{false};
  uint64_t waits = WaitsBegun(server);
  std::thread reader([&] {
    result = server->ReadAll(buffer, sizeof(buffer), &count, &error, 3, kBlockedReadSeconds, 0);
    finished = true;
  });
  // A read still going when the test ends early is closed, so the join cannot hang.
  const qvtest::ScopedJoin readerJoin(reader, [server] { server->Close(); });
  // Whether the read waits on the socket once more (false once ReadAll returned).
  auto readsAgain = [&] {
    if (!qvtest::WaitUntil([&] { return finished.load() || WaitsBegun(server) > waits; })) {
      return false;
    }
    waits = WaitsBegun(server);
    return !finished.load();
  };

  // One attempt without a byte, then the byte in the second one, which goes on
  // waiting for the rest until woken.
  ASSERT_TRUE(readsAgain());
  server->WakeUp();
  ASSERT_TRUE(readsAgain());
  ASSERT_TRUE(SendText(pair_.client.get(), "x"));
  ASSERT_TRUE(readsAgain());
  server->WakeUp();

  // The budget starts again: three more silent attempts, not two.
  int silentAttempts = 0;
  while (silentAttempts < 4 && readsAgain()) {
    server->WakeUp();
    ++silentAttempts;
  }
  if (!finished.load()) server->Close();
  reader.join();
  EXPECT_EQ(silentAttempts, 3);
  EXPECT_EQ(result, SR_ERROR);
  EXPECT_EQ(error, kQVStreamErrorOverBudget);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(buffer[0], 'x');
}

TEST_F(LanStreamTest, ReadAllWithoutBudgetReportsTheRealCount) {
  ASSERT_TRUE(SendText(pair_.client.get(), "abc"));
  char buffer[8];
  size_t count = 0;
  int error = 0;
  EXPECT_EQ(pair_.server->ReadAll(buffer, sizeof(buffer), &count, &error, 0, 0, 200000), SR_BLOCK);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(error, kQVStreamErrorHeld);

  ASSERT_TRUE(SendText(pair_.client.get(), "defgh"));
  EXPECT_EQ(pair_.server->ReadAll(buffer, 5, &count, &error, 3, 2, 0), SR_SUCCESS);
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(std::string(buffer, 5), "defgh");
}

TEST_F(LanStreamTest, WriteAllGivesUpOnAPeerThatNeverReadsAndNeverRepeatsBytes) {
  // Small buffers, so that the peer's window fills quickly.
  pair_.client->GetSocket()->SetOption(talk_base::Socket::OPT_SNDBUF, 4096);
  pair_.server->GetSocket()->SetOption(talk_base::Socket::OPT_RCVBUF, 4096);
  std::vector<uint8_t> data(8 * 1024 * 1024);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 251);
  size_t written = 0;
  int error = 0;
  // A WriteAll that never gives up is held long after its three attempts, so that
  // the test fails instead of hanging.
  std::atomic<bool> returned{false};
  QVLanStream* client = pair_.client.get();
  std::thread watchdog([&returned, client] {
    if (!qvtest::WaitUntil([&returned] { return returned.load(); }, 3 * kLongWaitMs)) {
      client->HoldOn();
    }
  });
  Stopwatch watch;
  const StreamResult result = client->WriteAll(data.data(), data.size(), &written, &error);
  const int64_t elapsedMs = watch.ElapsedMs();
  returned = true;
  watchdog.join();
  EXPECT_EQ(result, SR_ERROR);
  EXPECT_EQ(error, kQVStreamErrorOverBudget);
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, data.size());
  EXPECT_GE(elapsedMs, 3 * 200 - 10);

  // What went out is the buffer's beginning, each byte once.
  ASSERT_EQ(::shutdown(client->GetSocket()->descriptor(), SHUT_WR), 0);
  const std::vector<uint8_t> got = ReadUntilPeerCloses(pair_.server.get(), data.size());
  ASSERT_EQ(got.size(), written);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
}

// The attempts end by wake-ups only (their time-out lies far beyond the long wait),
// so that the peer's one read falls between two of them whatever the machine's pace:
// the attempt after it goes on where the first stopped.
TEST_F(LanStreamTest, WriteAllGoesOnWhereItsLastAttemptStopped) {
  QVLanStreamOptions patient = lantest::LanTestOptions().stream;
  patient.writeAllAttemptMs = kBlockedReadSeconds * 1000;
  pair_ = MakeLanStreamPair(&client_manager_, &server_manager_, patient);
  ASSERT_TRUE(pair_.client && pair_.server);
  // Buffers of a fixed size (the kernel's would grow once the peer reads), far above
  // a loopback segment (below one, the kernel may hold the rest of a segment back
  // for long after the peer read).
  pair_.client->GetSocket()->SetOption(talk_base::Socket::OPT_SNDBUF, 262144);
  pair_.server->GetSocket()->SetOption(talk_base::Socket::OPT_RCVBUF, 262144);
  std::vector<uint8_t> data(8 * 1024 * 1024);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 251);
  QVLanStream* client = pair_.client.get();
  size_t written = 0;
  int error = 0;
  StreamResult result = SR_SUCCESS;
  std::thread writer([&] { result = client->WriteAll(data.data(), data.size(), &written, &error); });
  const qvtest::ScopedJoin writerJoin(writer, [client] { client->Close(); });
  uint64_t waits = WaitsBegun(client);
  auto waitsAgain = [&] {
    if (!WaitUntilWaiting(client, waits)) return false;
    waits = WaitsBegun(client);
    return true;
  };

  // The first attempt fills the window and waits for room; woken, it ends.
  ASSERT_TRUE(waitsAgain());
  client->WakeUp();
  // The next one finds no room either, until the peer reads: twice its buffer, so
  // that the window opens wide (a little room the kernel does not announce) and the
  // writer writes on meanwhile, yet far from all of it. Then the writer waits again
  // once the window is full once more.
  ASSERT_TRUE(waitsAgain());
  std::vector<uint8_t> got(2 * 262144);
  ASSERT_EQ(pair_.server->ReadWithTimeout(got.data(), got.size(), nullptr, nullptr,
                                          kBlockedReadSeconds, 0),
            SR_SUCCESS);
  ASSERT_TRUE(waitsAgain());
  // Closed here, WriteAll ends with what it wrote so far.
  client->Close();
  writer.join();
  EXPECT_EQ(result, SR_ERROR);
  EXPECT_EQ(error, kQVStreamErrorClosed);

  ASSERT_EQ(::shutdown(client->GetSocket()->descriptor(), SHUT_WR), 0);
  const std::vector<uint8_t> rest = ReadUntilPeerCloses(pair_.server.get(), data.size());
  got.insert(got.end(), rest.begin(), rest.end());
  ASSERT_EQ(got.size(), written);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
}

TEST_F(LanStreamTest, WriteAllDeliversEverythingToASlowReader) {
  // The reader keeps reading, yet a loaded machine may not run it for longer than
  // the test options' three attempts of 200 ms: attempts sized for a slow machine.
  QVLanStreamOptions patient = lantest::LanTestOptions().stream;
  patient.writeAllAttemptMs = kLongWaitMs / 2;
  pair_ = MakeLanStreamPair(&client_manager_, &server_manager_, patient);
  ASSERT_TRUE(pair_.client && pair_.server);
  pair_.client->GetSocket()->SetOption(talk_base::Socket::OPT_SNDBUF, 65536);
  pair_.server->GetSocket()->SetOption(talk_base::Socket::OPT_RCVBUF, 65536);
  std::vector<uint8_t> data(4 * 1024 * 1024);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i % 253);
  std::vector<uint8_t> got(data.size());
  Later([&] {
    size_t done = 0;
    while (done < got.size()) {
      size_t n = 0;
      const size_t chunk = std::min<size_t>(32 * 1024, got.size() - done);
      if (pair_.server->ReadWithTimeout(&got[done], chunk, &n, nullptr, 2, 0) == SR_ERROR) return;
      done += n;
      SleepMs(1);
    }
  });
  size_t written = 0;
  EXPECT_EQ(pair_.client->WriteAll(data.data(), data.size(), &written, nullptr), SR_SUCCESS);
  EXPECT_EQ(written, data.size());
  JoinHelpers();
  EXPECT_EQ(got, data);
}

// ---- Connect ----

TEST(LanStreamConnectTest, ConnectedClosedPortAndSilentHost) {
  QVSocketManager manager;
  const auto options = lantest::LanTestOptions().stream;

  LanTestListener listener(&manager);
  ASSERT_TRUE(listener.IsListening());
  QVLanStream connected(manager.CreateAsyncSocket(SOCK_STREAM), options);
  EXPECT_EQ(connected.Connect(listener.Address(), nullptr, 2, 0), QVLanStream::kConnected);
  EXPECT_EQ(connected.GetState(), talk_base::SS_OPEN);

  // A port with a bound socket that does not listen: refused.
  QVAsyncSocket* reserved = manager.CreateAsyncSocket(SOCK_STREAM);
  ASSERT_EQ(reserved->Bind(talk_base::SocketAddress("127.0.0.1", 0)), 0);
  const talk_base::SocketAddress closed("127.0.0.1", reserved->GetLocalAddress().port());
  QVLanStream refused(manager.CreateAsyncSocket(SOCK_STREAM), options);
  int error = 0;
  EXPECT_EQ(refused.Connect(closed, &error, 2, 0), QVLanStream::kConnectFailed);
  EXPECT_EQ(error, ECONNREFUSED);
  delete reserved;

  // A listener with a full backlog of 0 drops further handshakes: the host is silent.
  LanTestListener full(&manager, 0);
  std::vector<std::unique_ptr<QVLanStream>> fillers;
  for (int i = 0; i < 3; ++i) {
    fillers.push_back(std::make_unique<QVLanStream>(manager.CreateAsyncSocket(SOCK_STREAM), options));
    fillers.back()->Connect(full.Address(), nullptr, 0, 200000);
  }
  QVLanStream silent(manager.CreateAsyncSocket(SOCK_STREAM), options);
  Stopwatch watch;
  EXPECT_EQ(silent.Connect(full.Address(), nullptr, 0, 300000), QVLanStream::kConnectTimedOut);
  EXPECT_GE(watch.ElapsedMs(), 290);

  // Woken while connecting: no connection.
  QVLanStream woken(manager.CreateAsyncSocket(SOCK_STREAM), options);
  std::thread waker([&, before = lantest::WaitsBegun(&woken)] {
    lantest::WaitUntilWaiting(&woken, before);
    woken.WakeUp();
  });
  error = 0;
  EXPECT_EQ(woken.Connect(full.Address(), &error, 5, 0), QVLanStream::kConnectFailed);
  EXPECT_EQ(error, kQVStreamErrorHeld);
  waker.join();
}

// ---- Socket errors that must not be retried ----

std::atomic<int> g_fake_errno{0};

ssize_t FailingRecv(int, void*, size_t, int) {
  errno = g_fake_errno.load();
  return -1;
}

ssize_t FailingSend(int, const void*, size_t, int) {
  errno = g_fake_errno.load();
  return -1;
}

class LanStreamSyscallTest : public ::testing::TestWithParam<int>, public LanStreamFixture {
 protected:
  void SetUp() override { MakePair(); }
  void TearDown() override { talk_base::SetSocketSyscallsForTesting(nullptr); }
};

TEST_P(LanStreamSyscallTest, AFailingSocketEndsTheTransferAtOnce) {
  g_fake_errno = GetParam();
  // Restored only by the fixture, after this body: the table outlives the test.
  static const talk_base::SocketSyscalls table = [] {
    talk_base::SocketSyscalls failing = talk_base::SystemSocketSyscalls();
    failing.recv = FailingRecv;
    failing.send = FailingSend;
    return failing;
  }();
  talk_base::SetSocketSyscallsForTesting(&table);
  char buffer[4];
  int error = 0;
  Stopwatch watch;
  EXPECT_EQ(pair_.server->ReadWithTimeout(buffer, 4, nullptr, &error, -1, 0), SR_ERROR);
  EXPECT_EQ(error, GetParam());
  error = 0;
  EXPECT_EQ(pair_.server->WriteWithTimeout(buffer, 4, nullptr, &error, -1, 0), SR_ERROR);
  EXPECT_EQ(error, GetParam());
  EXPECT_LT(watch.ElapsedMs(), kLongWaitMs);
}

INSTANTIATE_TEST_SUITE_P(Errors, LanStreamSyscallTest, ::testing::Values(EINVAL, ECONNRESET, ENOTSOCK));

}  // namespace lan_stream_test
