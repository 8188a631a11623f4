/*
 * Tests a socket server on three levels: dispatchers over a socket pair, async sockets whose
 * signals become events, and plain sockets for datagrams and options. When a test calls Wait
 * itself, the server makes a pass over the ready descriptors, and the dispatcher it serves calls
 * WakeUp to end that wait. When a Thread runs the server, sockets are created, used for sending
 * and receiving, and destroyed through RunOn on that thread, while the test thread blocks on
 * events. Sockets and dispatchers must be gone before their server.
 */
#include "base/PhysicalSocketServer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BaseTestUtil.h"
#include "base/AsyncSocket.h"
#include "base/Dispatcher.h"
#include "base/SocketSyscalls.h"

namespace talk_base {
namespace {

using test::kLongWaitMs;
using test::RunOn;
using test::Stopwatch;

// A dispatcher over one descriptor that records what it is told and ends the
// server's wait, so that each Wait returns after the pass that served it.
class RecordingDispatcher : public Dispatcher {
 public:
  // |handler| becomes on_event before the server may serve the dispatcher: a
  // server on another thread learns of the descriptor's data by poll alone, which
  // orders nothing for the sanitizer.
  RecordingDispatcher(PhysicalSocketServer* ss, int fd, std::function<void()> handler = nullptr)
      : on_event(std::move(handler)), ss_(ss), fd_(fd) {
    // Registration comes last: member defaults such as the requested events are set by then, and a
    // server on another thread may call in at once.
    ss_->Add(this);
  }
  // Without the removal the server would keep a pointer to a destroyed dispatcher.
  ~RecordingDispatcher() override { ss_->Remove(this); }
  uint32_t GetRequestedEvents() override { return requested; }
  void OnPreEvent(uint32_t ff) override { pre_events |= ff; }
  void OnEvent(uint32_t ff, int err) override {
    // Flags add up over passes, so a test that expects one exact event later must first set this
    // to 0.
    events |= ff;
    last_error = err;
    ++calls;
    // The callback may delete other dispatchers but not this one, whose server pointer is used
    // right after it.
    if (on_event) on_event();
    ss_->WakeUp();
  }
  int GetDescriptor() override { return fd_; }
  bool IsDescriptorClosed() override {
    char ch;
    // A peek gives 0 only at the end of the stream: unread data gives 1 and an idle open peer
    // gives -1. The byte stays in the socket for the real read.
    return recv(fd_, &ch, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
  }

  uint32_t requested = DE_READ;
  uint32_t pre_events = 0;
  uint32_t events = 0;
  int last_error = 0;
  int calls = 0;
  std::function<void()> on_event;

 private:
  PhysicalSocketServer* ss_;
  int fd_;
};

class SocketPair {
 public:
  SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0); }
  ~SocketPair() {
    CloseEnd(0);
    CloseEnd(1);
  }
  int end(int i) const { return fds_[i]; }
  void CloseEnd(int i) {
    if (fds_[i] >= 0) close(fds_[i]);
    // Marks the end as closed, so the destructor does not close the number again after the system
    // may have given it to another descriptor.
    fds_[i] = -1;
  }
  void Write(int i, const std::string& s) {
    // MSG_NOSIGNAL turns a write to a closed peer into a failed assertion instead of a signal that
    // ends the process. The assertion leaves this method only; the test goes on.
    ASSERT_EQ(send(fds_[i], s.data(), s.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s.size()));
  }

 private:
  int fds_[2] = {-1, -1};
};

TEST(PhysicalSocketServerTest, WaitTimesOutAndZeroReturnsAtOnce) {
  PhysicalSocketServer ss;
  Stopwatch watch;
  // True is also the result of a plain timeout, so elapsed time or recorded calls must show what
  // ended a wait.
  EXPECT_TRUE(ss.Wait(0, true));
  EXPECT_TRUE(ss.Wait(80, true));
  EXPECT_GE(watch.ElapsedMs(), 75);
  EXPECT_LT(watch.ElapsedMs(), kLongWaitMs);
}

TEST(PhysicalSocketServerTest, WakeUpEndsAnUnboundedWaitAndIsRemembered) {
  PhysicalSocketServer ss;
  std::thread waker([&] { ss.WakeUp(); });
  EXPECT_TRUE(ss.Wait(kForever, false));
  waker.join();
  // Before the wait: the next wait returns after its first pass; twice counts once.
  ss.WakeUp();
  ss.WakeUp();
  Stopwatch watch;
  EXPECT_TRUE(ss.Wait(kForever, true));
  // Both wake-ups were used up by the wait before, so this one must last its 50 ms; 5 ms are
  // allowed for timing slack.
  EXPECT_TRUE(ss.Wait(50, true));
  EXPECT_GE(watch.ElapsedMs(), 45);
}

TEST(PhysicalSocketServerTest, ServesReadThenCloseOnASocketPair) {
  PhysicalSocketServer ss;
  SocketPair pair;
  RecordingDispatcher d(&ss, pair.end(0));
  // Nothing ready: no event.
  EXPECT_TRUE(ss.Wait(20, true));
  EXPECT_EQ(d.calls, 0);

  pair.Write(1, "x");
  EXPECT_TRUE(ss.Wait(kLongWaitMs, true));
  EXPECT_EQ(d.events, static_cast<uint32_t>(DE_READ));
  EXPECT_EQ(d.pre_events, static_cast<uint32_t>(DE_READ));
  char ch;
  // The byte has to be read before the peer closes, or the peek in IsDescriptorClosed would find
  // it and not the end of the stream.
  ASSERT_EQ(recv(pair.end(0), &ch, 1, 0), 1);

  d.events = 0;
  pair.CloseEnd(1);
  EXPECT_TRUE(ss.Wait(kLongWaitMs, true));
  EXPECT_EQ(d.events, static_cast<uint32_t>(DE_CLOSE));
}

TEST(PhysicalSocketServerTest, WithoutProcessIoNoDispatcherIsServed) {
  PhysicalSocketServer ss;
  SocketPair pair;
  RecordingDispatcher d(&ss, pair.end(0));
  pair.Write(1, "x");
  EXPECT_TRUE(ss.Wait(30, false));
  EXPECT_EQ(d.calls, 0);
}

// Descriptor 0 and descriptors past select()'s limit of 1024 are ordinary here.
class DescriptorNumberTest : public ::testing::TestWithParam<int> {};

TEST_P(DescriptorNumberTest, ServesAnyDescriptorNumber) {
  const int target = GetParam();
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  // Descriptor 2000 needs a limit above 2000; the margin of 100 makes it 2100.
  const rlim_t wanted = static_cast<rlim_t>(target) + 100;
  if (limit.rlim_cur < wanted) {
    // A process may raise its soft limit only up to the hard one without special rights, so a
    // lower hard limit skips the test. The raised limit stays in force for the rest of the
    // process.
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) {
      GTEST_SKIP() << "descriptor limit " << limit.rlim_max << " too low";
    }
    rlimit raised = limit;
    raised.rlim_cur = wanted;
    if (setrlimit(RLIMIT_NOFILE, &raised) != 0) GTEST_SKIP() << "cannot raise the descriptor limit";
  }
  // Number 0 is normally standard input, so the copy lets it be put back after the test.
  const int saved = dup(target);  // -1 when |target| is free.
  SocketPair pair;
  // Closes whatever had the number and makes it a second name for end 0, which the pair still
  // closes under its own number.
  ASSERT_EQ(dup2(pair.end(0), target), target);
  uint32_t events = 0;
  {
    // The inner scope removes the dispatcher and server before the number is given back, so the
    // server never polls it under its old meaning.
    PhysicalSocketServer ss;
    RecordingDispatcher d(&ss, target);
    pair.Write(1, "y");
    EXPECT_TRUE(ss.Wait(kLongWaitMs, true));
    events = d.events;
  }
  if (saved >= 0) {
    dup2(saved, target);
    close(saved);
  } else {
    close(target);
  }
  EXPECT_EQ(events, static_cast<uint32_t>(DE_READ));
}

INSTANTIATE_TEST_SUITE_P(Numbers, DescriptorNumberTest, ::testing::Values(0, 2000));

TEST(PhysicalSocketServerTest, DispatcherRemovedDuringAPassIsNotServed) {
  PhysicalSocketServer ss;
  SocketPair first;
  SocketPair second;
  auto a = std::make_unique<RecordingDispatcher>(&ss, first.end(0));
  auto b = std::make_unique<RecordingDispatcher>(&ss, second.end(0));
  // The -1 means that the callback did not run. The expected 0 relies on the dispatcher added
  // first being served first.
  int b_calls_seen = -1;
  a->on_event = [&] {
    // The bytes sent to the first pair are never read, so its dispatcher is ready again in later
    // passes, when the other is already gone.
    if (!b) return;
    b_calls_seen = b->calls;
    b.reset();  // Removed and deleted while its descriptor is ready in this pass.
  };
  first.Write(1, "a");
  second.Write(1, "b");
  EXPECT_TRUE(ss.Wait(kLongWaitMs, true));
  EXPECT_GE(a->calls, 1);
  EXPECT_EQ(b_calls_seen, 0);
  EXPECT_EQ(b, nullptr);
  // A dispatcher added during a pass is served from the next pass on.
  SocketPair third;
  std::unique_ptr<RecordingDispatcher> c;
  a->on_event = [&] {
    if (!c) c = std::make_unique<RecordingDispatcher>(&ss, third.end(0));
  };
  third.Write(1, "c");
  first.Write(1, "a");
  EXPECT_TRUE(ss.Wait(kLongWaitMs, true));
  ASSERT_NE(c, nullptr);
  a->on_event = nullptr;
  // The first dispatcher is still ready and ends this wait too, so the new one has to be served in
  // the same pass.
  EXPECT_TRUE(ss.Wait(kLongWaitMs, true));
  EXPECT_EQ(c->events, static_cast<uint32_t>(DE_READ));
}

TEST(PhysicalSocketServerTest, DispatcherAddedFromAnotherThreadIsPolledByAWaitInProgress) {
  Thread thread;
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(RunOn(&thread, [] {}));  // The thread now idles in its server's wait.
  // The cast relies on a Thread that was given no server having a PhysicalSocketServer.
  auto* ss = static_cast<PhysicalSocketServer*>(thread.socketserver());
  SocketPair pair;
  Event served(false, false);
  {
    // Added from this (another) thread.
    RecordingDispatcher d(ss, pair.end(0), [&] { served.Set(); });
    // The byte is never read, so the callback can run many times. That is why it is cleared on the
    // server's own thread below, where no call can be under way.
    pair.Write(1, "z");
    EXPECT_TRUE(served.Wait(kLongWaitMs));
    // Removed from this thread: waits for a pass in progress, then is never served.
    ASSERT_TRUE(RunOn(&thread, [&] { d.on_event = nullptr; }));
  }
  thread.Stop();
}

// Async sockets over loopback TCP, driven on a Thread that owns the server.
class SocketEvents : public sigslot::has_slots<> {
 public:
  void Watch(AsyncSocket* s) {
    s->SignalReadEvent.connect(sigc::mem_fun(*this, &SocketEvents::OnRead));
    s->SignalWriteEvent.connect(sigc::mem_fun(*this, &SocketEvents::OnWrite));
    s->SignalConnectEvent.connect(sigc::mem_fun(*this, &SocketEvents::OnConnect));
    s->SignalCloseEvent.connect(sigc::mem_fun(*this, &SocketEvents::OnClose));
  }
  void OnRead(AsyncSocket*) { read.Set(); }
  void OnWrite(AsyncSocket*) { write.Set(); }
  void OnConnect(AsyncSocket*) { connected.Set(); }
  void OnClose(AsyncSocket*, int err) {
    // Stored before the event is set, so a thread released by the event reads the final value.
    close_error = err;
    closed.Set();
  }

  // These events reset themselves: a wait uses up the signal, and several signals before a wait
  // count as one.
  Event read{false, false};
  Event write{false, false};
  Event connected{false, false};
  Event closed{false, false};
  std::atomic<int> close_error{-1};
};

TEST(PhysicalSocketServerTest, AsyncTcpConnectAcceptReadAndCloseOverLoopback) {
  Thread thread;
  ASSERT_TRUE(thread.Start());
  SocketServer* ss = thread.socketserver();
  std::unique_ptr<AsyncSocket> listener, client, accepted;
  SocketEvents listener_events, client_events, accepted_events;
  SocketAddress server_address;

  ASSERT_TRUE(RunOn(&thread, [&] {
    listener.reset(ss->CreateAsyncSocket(SOCK_STREAM));
    ASSERT_NE(listener, nullptr);
    listener_events.Watch(listener.get());
    // Port 0 lets the system pick a free port, which is read back after binding for the client to
    // use.
    ASSERT_EQ(listener->Bind(SocketAddress("127.0.0.1", 0)), 0);
    ASSERT_EQ(listener->Listen(5), 0);
    server_address = listener->GetLocalAddress();
    client.reset(ss->CreateAsyncSocket(SOCK_STREAM));
    client_events.Watch(client.get());
    // A result of 0 says only that the attempt has begun; the connect event reports success and
    // the close event a refusal.
    ASSERT_EQ(client->Connect(server_address), 0);
  }));
  EXPECT_TRUE(server_address.IsLoopbackIP());
  EXPECT_NE(server_address.port(), 0);
  // On a listening socket, the read event means that a connection is ready to be accepted.
  ASSERT_TRUE(listener_events.read.Wait(kLongWaitMs));
  ASSERT_TRUE(client_events.connected.Wait(kLongWaitMs));

  SocketAddress peer;
  ASSERT_TRUE(RunOn(&thread, [&] {
    accepted.reset(listener->Accept(&peer));
    ASSERT_NE(accepted, nullptr);
    accepted_events.Watch(accepted.get());
    EXPECT_EQ(client->GetState(), Socket::CS_CONNECTED);
    EXPECT_EQ(client->Send("hello", 5), 5);
  }));
  EXPECT_EQ(peer, client->GetLocalAddress());
  ASSERT_TRUE(accepted_events.read.Wait(kLongWaitMs));
  std::string got(16, '\0');
  int n = 0;
  ASSERT_TRUE(RunOn(&thread, [&] { n = accepted->Recv(got.data(), got.size()); }));
  ASSERT_EQ(n, 5);
  EXPECT_EQ(got.substr(0, 5), "hello");

  ASSERT_TRUE(RunOn(&thread, [&] { client->Close(); }));
  ASSERT_TRUE(accepted_events.closed.Wait(kLongWaitMs));
  EXPECT_EQ(accepted_events.close_error.load(), 0);
  ASSERT_TRUE(RunOn(&thread, [&] {
    EXPECT_EQ(accepted->GetState(), Socket::CS_CLOSED);
    // Destroyed on the server's thread, and before Stop, because afterwards nothing would run
    // there.
    listener.reset();
    client.reset();
    accepted.reset();
  }));
  thread.Stop();
}

TEST(PhysicalSocketServerTest, RefusedConnectIsReportedAsCloseWithTheError) {
  Thread thread;
  ASSERT_TRUE(thread.Start());
  std::unique_ptr<AsyncSocket> client;
  SocketEvents events;
  ASSERT_TRUE(RunOn(&thread, [&] {
    // A port that was just free: bound, then released without listening.
    std::unique_ptr<AsyncSocket> probe(thread.socketserver()->CreateAsyncSocket(SOCK_STREAM));
    ASSERT_EQ(probe->Bind(SocketAddress("127.0.0.1", 0)), 0);
    const SocketAddress target = probe->GetLocalAddress();
    probe.reset();
    client.reset(thread.socketserver()->CreateAsyncSocket(SOCK_STREAM));
    events.Watch(client.get());
    const int r = client->Connect(target);
    // A refusal can come at once or later through the signal. Feeding the direct error to the same
    // slot gives both paths one place to wait.
    if (r != 0) events.OnClose(client.get(), client->GetError());
  }));
  ASSERT_TRUE(events.closed.Wait(kLongWaitMs));
  EXPECT_EQ(events.close_error.load(), ECONNREFUSED);
  ASSERT_TRUE(RunOn(&thread, [&] { client.reset(); }));
  thread.Stop();
}

TEST(PhysicalSocketServerTest, UdpDatagramRoundTripOnLoopback) {
  PhysicalSocketServer ss;
  std::unique_ptr<Socket> a(ss.CreateSocket(SOCK_DGRAM));
  std::unique_ptr<Socket> b(ss.CreateSocket(SOCK_DGRAM));
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->Bind(SocketAddress("127.0.0.1", 0)), 0);
  ASSERT_EQ(b->Bind(SocketAddress("127.0.0.1", 0)), 0);
  ASSERT_EQ(b->SendTo("ping", 4, a->GetLocalAddress()), 4);
  char buf[8];
  SocketAddress from;
  int n = -1;
  // Non-blocking: poll until the datagram is there, within a bound.
  Stopwatch watch;
  // Only a would-block failure is retried; another error ends the loop at once and fails the check
  // below. The wait with false serves no dispatcher and merely pauses for up to 10 ms.
  while ((n = a->RecvFrom(buf, sizeof(buf), &from)) < 0 && a->IsBlocking() &&
         watch.ElapsedMs() < kLongWaitMs) {
    ss.Wait(10, false);
  }
  ASSERT_EQ(n, 4);
  EXPECT_EQ(std::string(buf, 4), "ping");
  EXPECT_EQ(from, b->GetLocalAddress());
  EXPECT_EQ(ss.CreateSocket(12345), nullptr);
}

TEST(PhysicalSocketServerTest, OptionsMapToTheSystemOptions) {
  PhysicalSocketServer ss;
  std::unique_ptr<Socket> s(ss.CreateSocket(SOCK_STREAM));
  int value = -1;
  ASSERT_EQ(s->SetOption(Socket::OPT_NODELAY, 1), 0);
  ASSERT_EQ(s->GetOption(Socket::OPT_NODELAY, &value), 0);
  // The system promises only a nonzero value for a switch that is on, whereas the idle time below
  // must come back as exactly 60.
  EXPECT_NE(value, 0);
  ASSERT_EQ(s->SetOption(Socket::OPT_KEEPALIVE, 1), 0);
  ASSERT_EQ(s->SetOption(Socket::OPT_KEEPIDLE, 60), 0);
  ASSERT_EQ(s->GetOption(Socket::OPT_KEEPIDLE, &value), 0);
  EXPECT_EQ(value, 60);
  ASSERT_EQ(s->SetOption(Socket::OPT_REUSEADDR, 1), 0);
  EXPECT_EQ(s->GetOption(static_cast<Socket::Option>(4), &value), -1);
  uint16_t mtu = 0;
  // The path size depends on a peer, and this socket was never connected.
  EXPECT_EQ(s->EstimateMTU(&mtu), -1);
  EXPECT_EQ(s->GetError(), ENOTCONN);
}

// The seam: a send that fails with EAGAIN asks for the write event, which follows.
std::atomic<int> g_fake_send_calls{0};
// Fails only on the first call after the counter is reset, because fetch_add returns the value
// before the addition. Errno is set by hand, as the caller reads the error from there.
ssize_t SendWouldBlockOnce(int fd, const void* buf, size_t len, int flags) {
  if (g_fake_send_calls.fetch_add(1) == 0) {
    errno = EAGAIN;
    return -1;
  }
  return SystemSocketSyscalls().send(fd, buf, len, flags);
}

TEST(PhysicalSocketServerTest, BlockedSendWaitsForTheWriteEvent) {
  SocketPair pair;
  Thread thread;
  ASSERT_TRUE(thread.Start());
  auto* ss = static_cast<PhysicalSocketServer*>(thread.socketserver());
  std::unique_ptr<AsyncSocket> socket;
  SocketEvents events;
  // Starts from the real table so that all calls but send work as usual. It must stay alive until
  // the null pointer below takes it out of use.
  SocketSyscalls fake = SystemSocketSyscalls();
  fake.send = &SendWouldBlockOnce;
  g_fake_send_calls = 0;
  SetSocketSyscallsForTesting(&fake);
  int first = 0;
  int error = 0;
  ASSERT_TRUE(RunOn(&thread, [&] {
    // The duplicate gives the socket a descriptor of its own to close, since the pair closes end 0
    // itself.
    socket.reset(ss->WrapSocket(dup(pair.end(0))));
    ASSERT_NE(socket, nullptr);
    // Wrapped sockets start out wanting read and write; take the first write event.
    events.Watch(socket.get());
  }));
  // Uses up the first write event. If it stayed set, the later wait would pass without showing
  // that the blocked send had asked for a new one.
  ASSERT_TRUE(events.write.Wait(kLongWaitMs));
  ASSERT_TRUE(RunOn(&thread, [&] {
    first = socket->Send("abc", 3);
    error = socket->GetError();
  }));
  EXPECT_EQ(first, -1);
  EXPECT_TRUE(IsBlockingError(error));
  ASSERT_TRUE(events.write.Wait(kLongWaitMs));
  int second = 0;
  ASSERT_TRUE(RunOn(&thread, [&] { second = socket->Send("abc", 3); }));
  EXPECT_EQ(second, 3);
  // Done before the local table goes out of scope.
  SetSocketSyscallsForTesting(nullptr);
  ASSERT_TRUE(RunOn(&thread, [&] { socket.reset(); }));
  thread.Stop();
}

TEST(PhysicalSocketServerTest, SendToAClosedPeerGivesEpipeNotSigpipe) {
  PhysicalSocketServer ss;
  SocketPair pair;
  std::unique_ptr<AsyncSocket> socket(ss.WrapSocket(dup(pair.end(0))));
  // Drops only the pair's number for this end, which the socket keeps open through its duplicate.
  // Closing the other end then leaves it without a peer.
  pair.CloseEnd(0);
  pair.CloseEnd(1);
  EXPECT_EQ(socket->Send("x", 1), -1);
  EXPECT_EQ(socket->GetError(), EPIPE);
}

}  // namespace
}  // namespace talk_base
