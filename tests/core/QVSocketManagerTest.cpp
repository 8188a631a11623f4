/*
 * Drives QVSocketManager over real socket pairs, loopback TCP connections and a process signal,
 * and checks when its waits return and which socket handlers run, on which thread. Handlers record
 * what they saw and usually call WakeUp or set an event, which is how the waiting side learns of
 * it. Calls that could block for good run inside a BoundedCall, so a hang becomes a failed check.
 * Sockets go away before their manager, either through reverse declaration order or through
 * explicit resets after the manager's thread has stopped.
 */
#include "core/QVSocketManager.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "base/Event.h"
#include "base/MessageHandler.h"
#include "base/SocketAddress.h"
#include "base/Thread.h"
#include "core/QVAsyncSocket.h"
#include "support/BoundedCall.h"

namespace {

using Clock = std::chrono::steady_clock;
using talk_base::AsyncSocket;

// Generous: machines may be slow and run under sanitizers.
constexpr int kManagerDeadlineMs = 20000;

double ElapsedMs(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// A socketpair whose first end is a registered QVAsyncSocket of |manager|; the
// second end is a raw descriptor owned by the caller.
std::unique_ptr<QVAsyncSocket> MakeAsyncPair(QVSocketManager* manager, int* peer) {
  int fds[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  // The socket takes over the first descriptor; tests close only the peer.
  auto socket = std::make_unique<QVAsyncSocket>(manager, fds[0]);
  EXPECT_TRUE(socket->Initialize());
  *peer = fds[1];
  return socket;
}

TEST(QVSocketManagerTest, WaitWithoutIoReturnsOnlyAfterWakeUp) {
  QVSocketManager manager;
  qvtest::BoundedCall waiter([&] { return manager.Wait(-1, false); });
  // With no time limit and no wake-up yet, the call must still be blocked after 50 ms.
  ASSERT_FALSE(waiter.WaitFor(50));
  manager.WakeUp();
  EXPECT_TRUE(waiter.Get(kManagerDeadlineMs));
}

TEST(QVSocketManagerTest, WakeUpBeforeWaitEndsTheNextWaitOnly) {
  QVSocketManager manager;
  // Wake-ups do not add up. The two calls end one unlimited wait with 1, and the zero-length wait
  // after it already times out with 0.
  manager.WakeUp();
  manager.WakeUp();
  const auto start = Clock::now();
  EXPECT_EQ(manager.WaitOrTimeout(-1, true), 1);
  EXPECT_LT(ElapsedMs(start), 10000.0);
  EXPECT_EQ(manager.WaitOrTimeout(0, true), 0);
}

TEST(QVSocketManagerTest, TimedWaitsEndWhenTheirTimeIsUp) {
  QVSocketManager manager;
  // Wait returns true even when its time runs out; only WaitOrTimeout tells the two apart, with 0
  // for a timeout and 1 for a wake-up.
  EXPECT_TRUE(manager.Wait(0, true));
  const auto start = Clock::now();
  EXPECT_EQ(manager.WaitOrTimeout(100, true), 0);
  const double elapsed = ElapsedMs(start);
  // The lower bound lies 5 ms under the requested 100 to leave room for timer rounding; the upper
  // one only catches a wait that hardly ends.
  EXPECT_GE(elapsed, 95.0);
  EXPECT_LT(elapsed, 10000.0);
}

TEST(QVSocketManagerTest, DispatchesReadThenCloseToTheSocketSignals) {
  QVSocketManager manager;
  int peer = -1;
  auto socket = MakeAsyncPair(&manager, &peer);
  std::vector<int> events;
  std::string received;
  // Starts at -1 so that the 0 expected later proves the close handler ran.
  int close_error = -1;
  socket->SignalReadEvent.connect([&](AsyncSocket* s) {
    events.push_back(talk_base::DE_READ);
    char buf[16];
    const int n = s->Recv(buf, sizeof(buf));
    // The guard matters: a result of -1 converted to the unsigned length of append would be
    // enormous.
    if (n > 0) received.append(buf, n);
    // Dispatching an event does not end a wait by itself, so the handler wakes the manager;
    // otherwise Wait would go on towards its deadline.
    manager.WakeUp();
  });
  socket->SignalWriteEvent.connect([&](AsyncSocket*) { events.push_back(talk_base::DE_WRITE); });
  socket->SignalCloseEvent.connect([&](AsyncSocket*, int err) {
    events.push_back(talk_base::DE_CLOSE);
    close_error = err;
    manager.WakeUp();
  });
  // The first pass reports the socket writable (and perhaps readable): drain it.
  EXPECT_EQ(manager.WaitOrTimeout(0, true), 0);
  // Drops the write event of the first pass, so that the exact comparisons below see only what the
  // peer caused.
  events.clear();
  ASSERT_EQ(write(peer, "ping", 4), 4);
  ASSERT_TRUE(manager.Wait(kManagerDeadlineMs, true));
  EXPECT_EQ(received, "ping");
  ASSERT_EQ(events, std::vector<int>{talk_base::DE_READ});

  // The peer's end of stream is a close, not a read.
  events.clear();
  close(peer);
  ASSERT_TRUE(manager.Wait(kManagerDeadlineMs, true));
  EXPECT_EQ(events, std::vector<int>{talk_base::DE_CLOSE});
  EXPECT_EQ(close_error, 0);
  EXPECT_EQ(socket->GetState(), talk_base::Socket::CS_CLOSED);
  EXPECT_EQ(socket->enabled_events(), 0u);
}

TEST(QVSocketManagerTest, ConnectCompletesOrFailsWithTheSocketError) {
  QVSocketManager manager;
  // A listener for the success, a bound socket that does not listen for the failure.
  std::unique_ptr<QVSocket> listener(manager.CreateSocket(SOCK_STREAM));
  ASSERT_TRUE(listener);
  // Port 0 lets the kernel choose a free port; GetLocalAddress then supplies the real one for the
  // connect.
  ASSERT_EQ(listener->Bind(talk_base::SocketAddress(INADDR_LOOPBACK, 0)), 0);
  ASSERT_EQ(listener->Listen(4), 0);
  // Staying bound keeps the port reserved, so nothing else can start listening there and turn the
  // refusal into a success.
  std::unique_ptr<QVSocket> silent(manager.CreateSocket(SOCK_STREAM));
  ASSERT_EQ(silent->Bind(talk_base::SocketAddress(INADDR_LOOPBACK, 0)), 0);

  for (bool succeed : {true, false}) {
    SCOPED_TRACE(succeed ? "success" : "refused");
    std::unique_ptr<QVAsyncSocket> client(manager.CreateAsyncSocket(SOCK_STREAM));
    ASSERT_TRUE(client);
    bool connected = false;
    // Zero means that no close has arrived yet, which the loop below relies on; a refused connect
    // makes it ECONNREFUSED.
    int close_error = 0;
    client->SignalConnectEvent.connect([&](AsyncSocket*) {
      connected = true;
      manager.WakeUp();
    });
    client->SignalCloseEvent.connect([&](AsyncSocket*, int err) {
      close_error = err;
      manager.WakeUp();
    });
    const auto target = succeed ? listener->GetLocalAddress() : silent->GetLocalAddress();
    // Connect returns 0 in both cases. The refusal comes later, through SignalCloseEvent.
    ASSERT_EQ(client->Connect(target), 0);
    const auto start = Clock::now();
    while (!connected && close_error == 0 && ElapsedMs(start) < kManagerDeadlineMs) {
      ASSERT_TRUE(manager.Wait(kManagerDeadlineMs, true));
    }
    EXPECT_EQ(connected, succeed);
    EXPECT_EQ(close_error, succeed ? 0 : ECONNREFUSED);
    EXPECT_EQ(client->GetState(),
              succeed ? talk_base::Socket::CS_CONNECTED : talk_base::Socket::CS_CLOSED);
  }
}

class Poster : public talk_base::MessageHandler {
 public:
  void OnMessage(talk_base::Message*) override { handled.Set(); }
  talk_base::Event handled{false, false};
};

TEST(QVSocketManagerTest, ThreadThatOwnsAManagerServesPostsAndSockets) {
  auto* manager = new QVSocketManager();
  talk_base::Thread thread;
  thread.set_socketserver(manager);
  ASSERT_TRUE(thread.Start());
  Poster poster;
  // The answered post shows that the thread's loop is running before a socket is added from
  // outside.
  thread.Post(&poster);
  ASSERT_TRUE(poster.handled.Wait(kManagerDeadlineMs));

  // Registered from this thread while the owner waits: polled from its next pass.
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  auto socket = std::make_unique<QVAsyncSocket>(manager, fds[0]);
  talk_base::Event read(false, false);
  std::atomic<bool> on_owner{false};
  socket->SignalReadEvent.connect([&](AsyncSocket*) {
    // Stored before the event is set, so the test reads the final value once its wait returns.
    on_owner = thread.IsOwnThread();
    read.Set();
  });
  ASSERT_TRUE(socket->Initialize());
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  EXPECT_TRUE(read.Wait(kManagerDeadlineMs));
  EXPECT_TRUE(on_owner);
  // The handler uses locals of this test and runs on the other thread, so that thread is stopped
  // before the socket and the peer go.
  thread.Stop();
  socket.reset();
  close(fds[1]);
}

// A socket handed to a manager whose thread is inside a long handler (one writing
// to a peer that reads nothing): the hand-over returns while the handler runs, and
// the socket is served on the manager's thread once the handler is done.
TEST(QVSocketManagerTest, AddDuringALongHandlerReturnsAtOnceAndIsServedAfterIt) {
  auto* manager = new QVSocketManager();
  talk_base::Thread thread;
  thread.set_socketserver(manager);
  // Connected before the manager's thread runs: it emits the signal.
  int busy_peer = -1;
  auto busy = MakeAsyncPair(manager, &busy_peer);
  talk_base::Event entered(false, false);
  talk_base::Event release(false, false);
  busy->SignalReadEvent.connect([&](AsyncSocket*) {
    entered.Set();
    // Keeps the manager's thread inside the handler until the test releases it or the deadline
    // passes.
    release.Wait(kManagerDeadlineMs);
  });
  ASSERT_TRUE(thread.Start());
  ASSERT_EQ(write(busy_peer, "x", 1), 1);
  ASSERT_TRUE(entered.Wait(kManagerDeadlineMs));

  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  // Has no manager yet, so nothing polls it until MoveToManager.
  auto handed = std::make_unique<QVAsyncSocket>(nullptr, fds[0]);
  talk_base::Event read(false, false);
  std::atomic<bool> on_owner{false};
  handed->SignalReadEvent.connect([&](AsyncSocket*) {
    on_owner = thread.IsOwnThread();
    read.Set();
  });
  {
    qvtest::BoundedCall move([&] {
      handed->MoveToManager(manager);
      return true;
    });
    // Only a hang fails here: the handler goes on until released.
    const bool returned = move.WaitFor(kManagerDeadlineMs / 2);
    EXPECT_TRUE(returned) << "the hand-over waited for the handler";
    // Comes before Get, so that a hand-over stuck behind the handler can still finish and the test
    // ends with a failure, not a hang.
    release.Set();
    EXPECT_TRUE(move.Get(kManagerDeadlineMs));
  }
  ASSERT_EQ(write(fds[1], "y", 1), 1);
  EXPECT_TRUE(read.Wait(kManagerDeadlineMs));
  EXPECT_TRUE(on_owner);
  EXPECT_TRUE(manager->IsRegistered(handed.get()));
  thread.Stop();
  handed.reset();
  busy.reset();
  close(fds[1]);
  close(busy_peer);
}

TEST(QVSocketManagerTest, HoldOnServesHeldSocketsUntilStopHoldOn) {
  QVSocketManager manager;
  int peer = -1;
  auto held = MakeAsyncPair(&manager, &peer);
  int other_peer = -1;
  auto other = MakeAsyncPair(&manager, &other_peer);
  talk_base::Event drained(true, false);
  std::atomic<int> other_reads{0};
  held->SignalReadEvent.connect([&](AsyncSocket* s) {
    char buf[64];
    while (s->Recv(buf, sizeof(buf)) > 0) {
    }
    drained.Set();
  });
  other->SignalReadEvent.connect([&](AsyncSocket*) { ++other_reads; });
  // Left pending on a socket that is registered but not held; if the hold-on served it,
  // other_reads would rise.
  ASSERT_EQ(write(other_peer, "o", 1), 1);
  AsyncSocket* list[] = {held.get()};
  qvtest::BoundedCall hold([&] { return manager.HoldOnSockets(list, 1); });
  ASSERT_EQ(write(peer, "data", 4), 4);
  ASSERT_TRUE(drained.Wait(kManagerDeadlineMs));
  // The data has been handled, yet the call goes on: serving a held socket does not end the
  // hold-on.
  EXPECT_FALSE(hold.WaitFor(10));
  manager.StopHoldOn();
  // Once the result is in, no handler can run any more, so the counter can be read and the peers
  // closed.
  EXPECT_EQ(hold.Get(kManagerDeadlineMs), 1);
  // Only the held socket was served.
  EXPECT_EQ(other_reads.load(), 0);
  close(peer);
  close(other_peer);
}

TEST(QVSocketManagerTest, StopHoldOnBeforeHoldOnIsLatchedForTheNextHoldOnOnly) {
  QVSocketManager manager;
  manager.StopHoldOn();
  // Another kind of wait leaves the latch alone.
  EXPECT_EQ(manager.WaitOrTimeout(0, true), 0);
  const auto start = Clock::now();
  // An empty list is allowed; with no sockets to serve, the call lasts until a stop. Here the
  // latched stop ends it at once.
  EXPECT_EQ(manager.HoldOnSockets(nullptr, 0), 1);
  EXPECT_LT(ElapsedMs(start), 10000.0);
  // Consumed: the next hold-on runs until its own stop.
  qvtest::BoundedCall hold([&] { return manager.HoldOnSockets(nullptr, 0); });
  EXPECT_FALSE(hold.WaitFor(1500));
  manager.StopHoldOn();
  EXPECT_EQ(hold.Get(kManagerDeadlineMs), 1);
}

TEST(QVSocketManagerTest, StopHoldOnRacingHoldOnsNeverLosesAStopNorTouchesAFreedSignaler) {
  QVSocketManager manager;
  for (int round = 0; round < 20; ++round) {
    std::atomic<bool> done{false};
    qvtest::BoundedCall hold([&] {
      const int r = manager.HoldOnSockets(nullptr, 0);
      done = true;
      return r;
    });
    // Each StopHoldOn either stops the hold-on or latches for the next round.
    std::thread stopper([&] {
      while (!done) {
        manager.StopHoldOn();
        std::this_thread::yield();
      }
    });
    EXPECT_EQ(hold.Get(kManagerDeadlineMs), 1);
    // Joined in each round because the stopper refers to this round's done flag.
    stopper.join();
  }
}

TEST(QVSocketManagerTest, HeldSocketDeletedByItsHandlerIsNoLongerServed) {
  QVSocketManager manager;
  int peer = -1;
  // Ownership leaves the unique_ptr here, since the close handler deletes the socket.
  QVAsyncSocket* held = MakeAsyncPair(&manager, &peer).release();
  talk_base::Event closed(true, false);
  held->SignalCloseEvent.connect([&](AsyncSocket* s, int) {
    // Deletes the sender while its own signal is being emitted. From here the entry in the list
    // dangles, so the hold-on must carry on without it until the stop.
    delete s;
    closed.Set();
  });
  AsyncSocket* list[] = {held};
  qvtest::BoundedCall hold([&] { return manager.HoldOnSockets(list, 1); });
  close(peer);
  ASSERT_TRUE(closed.Wait(kManagerDeadlineMs));
  manager.StopHoldOn();
  EXPECT_EQ(hold.Get(kManagerDeadlineMs), 1);
}

TEST(QVSocketManagerTest, HighDescriptorIsServed) {
  rlimit lim{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
  // Above 1024, the usual size of select's descriptor set.
  constexpr int kHigh = 1600;
  if (lim.rlim_cur <= static_cast<rlim_t>(kHigh)) {
    rlimit raised = lim;
    // The limit is one more than the highest usable number. A soft limit of 1024 becomes 1700 if
    // the hard limit allows; a hard limit of 1600 still rules out descriptor 1600, and the test is
    // skipped.
    raised.rlim_cur = std::min<rlim_t>(lim.rlim_max, kHigh + 100);
    if (raised.rlim_cur <= static_cast<rlim_t>(kHigh) || setrlimit(RLIMIT_NOFILE, &raised) != 0) {
      GTEST_SKIP() << "cannot raise the descriptor limit above " << kHigh;
    }
  }
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  ASSERT_EQ(dup2(fds[0], kHigh), kHigh);
  close(fds[0]);
  QVSocketManager manager;
  {
    QVAsyncSocket socket(&manager, kHigh);
    ASSERT_TRUE(socket.Initialize());
    bool read = false;
    socket.SignalReadEvent.connect([&](AsyncSocket*) {
      read = true;
      manager.WakeUp();
    });
    EXPECT_EQ(manager.WaitOrTimeout(0, true), 0);  // the writable pass
    ASSERT_EQ(write(fds[1], "h", 1), 1);
    ASSERT_TRUE(manager.Wait(kManagerDeadlineMs, true));
    EXPECT_TRUE(read);
  }
  close(fds[1]);
  setrlimit(RLIMIT_NOFILE, &lim);
}

// Globals, because the handler is a plain function pointer and cannot capture the test's locals.
std::atomic<int> g_signal_seen{0};
QVSocketManager* g_signal_manager = nullptr;

void OnUsr2(int signum) {
  // Runs on the waiting thread, not in signal context: a wake-up is fine here.
  g_signal_seen = signum;
  g_signal_manager->WakeUp();
}

TEST(QVSocketManagerTest, InstalledSignalRunsItsHandlerOnTheWaitingThread) {
  struct sigaction old_action {};
  // Only reads the current action, so that it can be put back after InstallSignal has replaced it.
  ASSERT_EQ(sigaction(SIGUSR2, nullptr, &old_action), 0);
  QVSocketManager manager;
  g_signal_manager = &manager;
  g_signal_seen = 0;
  ASSERT_TRUE(manager.InstallSignal(SIGUSR2, &OnUsr2));
  // Raised before the wait begins, so the signal has to be kept until Wait runs the handler.
  ASSERT_EQ(raise(SIGUSR2), 0);
  ASSERT_TRUE(manager.Wait(kManagerDeadlineMs, true));
  EXPECT_EQ(g_signal_seen.load(), SIGUSR2);
  // Takes OnUsr2 out before the saved action returns and the global pointer is cleared; a late
  // signal would otherwise reach a manager that is gone.
  EXPECT_TRUE(manager.InstallSignal(SIGUSR2, SIG_IGN));
  sigaction(SIGUSR2, &old_action, nullptr);
  g_signal_manager = nullptr;
}

TEST(QVSocketManagerTest, DefaultManagerIsOneForAllThreads) {
  // Asks from a second thread while this one asks too; both must get the same pointer.
  qvtest::BoundedCall other([] { return DefaultSocketManager(); });
  QVSocketManager* mine = DefaultSocketManager();
  EXPECT_NE(mine, nullptr);
  EXPECT_EQ(other.Get(kManagerDeadlineMs), mine);
}

}  // namespace
