/*
 * Resolves loopback names on a live owner thread and checks where and when the answer arrives.
 * Objects are created, started and destroyed inside RunOn, so on the owner thread, while the test
 * thread blocks on events that the slots set. The last test reaches the resolver indirectly,
 * through a socket told to connect to a host name.
 */
#include "base/AsyncResolver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "BaseTestUtil.h"
#include "base/AsyncSocket.h"

namespace talk_base {
namespace {

using test::kLongWaitMs;
using test::RunOn;

class ResolveReceiver : public sigslot::has_slots<> {
 public:
  void OnDone(AsyncResolver* resolver) {
    on_owner = owner && owner->IsOwnThread();
    // Copy every result before Destroy; the resolver must not be touched after that call.
    error = resolver->error();
    address = resolver->address();
    count = resolver->addresses().size();
    resolver->Destroy(false);  // Allowed from the slot.
    done.Set();
  }
  Thread* owner = nullptr;
  bool on_owner = false;
  // Starts at -1 so that an error of 0 proves the slot ran.
  int error = -1;
  SocketAddress address;
  size_t count = 0;
  Event done{false, false};
};

class AsyncResolverTest : public ::testing::TestWithParam<const char*> {};

TEST_P(AsyncResolverTest, ResolvesOnAWorkerAndReportsOnTheOwnerThread) {
  Thread owner;
  ASSERT_TRUE(owner.Start());
  ResolveReceiver receiver;
  receiver.owner = &owner;
  ASSERT_TRUE(RunOn(&owner, [&] {
    auto* resolver = new AsyncResolver();
    resolver->set_address(SocketAddress(GetParam(), 6618));
    // Connected before Start, so the result cannot come while no slot is attached. The receiver's
    // slot later destroys the resolver, which is why nothing here deletes it.
    resolver->SignalWorkDone.connect(sigc::mem_fun(receiver, &ResolveReceiver::OnDone));
    resolver->Start();
  }));
  ASSERT_TRUE(receiver.done.Wait(kLongWaitMs));
  EXPECT_TRUE(receiver.on_owner);
  EXPECT_EQ(receiver.error, 0);
  // A host name may map to several addresses, so only a lower bound holds.
  EXPECT_GE(receiver.count, 1u);
  EXPECT_TRUE(receiver.address.IsLoopbackIP());
  EXPECT_NE(receiver.address.ip(), 0u);
  EXPECT_EQ(receiver.address.port(), 6618);
  owner.Stop();
}

INSTANTIATE_TEST_SUITE_P(Loopback, AsyncResolverTest, ::testing::Values("localhost", "127.0.0.1"));

TEST(AsyncResolverDestroyTest, DestroyWhileRunningReportsNothing) {
  Thread owner;
  ASSERT_TRUE(owner.Start());
  ResolveReceiver receiver;
  // One functor starts and destroys both resolvers, so the owner thread cannot dispatch a
  // completion in between. Both values of Destroy's argument are covered.
  ASSERT_TRUE(RunOn(&owner, [&] {
    auto* dropped = new AsyncResolver();
    dropped->set_address(SocketAddress("localhost", 1));
    dropped->SignalWorkDone.connect(sigc::mem_fun(receiver, &ResolveReceiver::OnDone));
    dropped->Start();
    dropped->Destroy(false);
    auto* waited = new AsyncResolver();
    waited->set_address(SocketAddress("localhost", 1));
    waited->SignalWorkDone.connect(sigc::mem_fun(receiver, &ResolveReceiver::OnDone));
    waited->Start();
    waited->Destroy(true);
  }));
  // Anything either resolver posted has been purged; the queue drains empty.
  ASSERT_TRUE(RunOn(&owner, [] {}));
  owner.Stop();
  // The thread has stopped, so a zero wait is enough to show that the slot never ran.
  EXPECT_FALSE(receiver.done.Wait(0));
}

TEST(AsyncResolverSocketTest, ConnectToAHostNameResolvesFirst) {
  Thread thread;
  ASSERT_TRUE(thread.Start());
  std::unique_ptr<AsyncSocket> listener, client;
  Event accepted_ready(false, false);
  Event connected(false, false);
  class Slots : public sigslot::has_slots<> {
   public:
    Slots(Event* a, Event* c) : a_(a), c_(c) {}
    void OnRead(AsyncSocket*) { a_->Set(); }
    void OnConnect(AsyncSocket*) { c_->Set(); }

   private:
    Event* a_;
    Event* c_;
  } slots(&accepted_ready, &connected);
  ASSERT_TRUE(RunOn(&thread, [&] {
    listener.reset(thread.socketserver()->CreateAsyncSocket(SOCK_STREAM));
    // Port 0 lets the system choose a free port, which the client reads back through
    // GetLocalAddress.
    ASSERT_EQ(listener->Bind(SocketAddress("127.0.0.1", 0)), 0);
    ASSERT_EQ(listener->Listen(1), 0);
    listener->SignalReadEvent.connect(sigc::mem_fun(slots, &Slots::OnRead));
    client.reset(thread.socketserver()->CreateAsyncSocket(SOCK_STREAM));
    client->SignalConnectEvent.connect(sigc::mem_fun(slots, &Slots::OnConnect));
    ASSERT_EQ(client->Connect(SocketAddress("localhost", listener->GetLocalAddress().port())), 0);
    EXPECT_EQ(client->GetState(), Socket::CS_CONNECTING);
    // A second connect while resolving is refused.
    EXPECT_EQ(client->Connect(SocketAddress("localhost", 1)), -1);
    EXPECT_EQ(client->GetError(), EALREADY);
  }));
  // Wait here and not inside RunOn: the socket thread must be free to dispatch the events that set
  // these.
  ASSERT_TRUE(connected.Wait(kLongWaitMs));
  ASSERT_TRUE(accepted_ready.Wait(kLongWaitMs));
  ASSERT_TRUE(RunOn(&thread, [&] {
    std::unique_ptr<AsyncSocket> accepted(listener->Accept(nullptr));
    EXPECT_NE(accepted, nullptr);
    EXPECT_EQ(client->GetState(), Socket::CS_CONNECTED);
    // The sockets are deleted on their own thread, while it still runs.
    client.reset();
    listener.reset();
  }));
  thread.Stop();
}

}  // namespace
}  // namespace talk_base
