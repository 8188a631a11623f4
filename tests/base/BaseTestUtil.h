// Small helpers shared by the threading-layer tests.
#pragma once

#include <atomic>
#include <functional>
#include <utility>

#include "base/Event.h"
#include "base/MessageData.h"
#include "base/MessageHandler.h"
#include "base/Socket.h"
#include "base/SocketServer.h"
#include "base/Thread.h"
#include "base/TimeUtils.h"
#include "base/TypedMessageData.h"

namespace talk_base {
namespace test {

// Generous bound for anything that should happen "soon" (slow, sanitized machines).
inline constexpr int kLongWaitMs = 10000;

// Runs the std::function payload of each message.
class FunctorHandler : public MessageHandler {
 public:
  using Functor = std::function<void()>;
  void OnMessage(Message* msg) override { static_cast<TypedMessageData<Functor>*>(msg->pdata)->data()(); }
};

// Runs |f| on |thread| and returns when it has run.
inline bool RunOn(Thread* thread, std::function<void()> f) {
  FunctorHandler handler;
  return thread->Send(&handler, 0, new TypedMessageData<FunctorHandler::Functor>(std::move(f)));
}

// Payload that reports its deletion.
class TrackedData : public MessageData {
 public:
  explicit TrackedData(std::atomic<int>* deleted, int value = 0) : deleted_(deleted), value(value) {}
  ~TrackedData() override { deleted_->fetch_add(1); }

 private:
  std::atomic<int>* deleted_;

 public:
  int value;
};

// A socket server that records its waits and its destruction. WakeUp is remembered
// until the next Wait, like the real servers.
class FakeSocketServer : public SocketServer {
 public:
  explicit FakeSocketServer(Event* destroyed = nullptr) : destroyed_(destroyed) {}
  ~FakeSocketServer() override {
    if (destroyed_) destroyed_->Set();
  }
  Socket* CreateSocket(int) override { return nullptr; }
  AsyncSocket* CreateAsyncSocket(int) override { return nullptr; }
  bool Wait(int cms, bool) override {
    waits.fetch_add(1);
    entered.Set();
    wake_.Wait(cms);
    return true;
  }
  void WakeUp() override { wake_.Set(); }

  std::atomic<int> waits{0};
  Event entered{false, false};

 private:
  Event* destroyed_;
  Event wake_{false, false};
};

// Milliseconds since construction, on the monotonic clock.
class Stopwatch {
 public:
  int64_t ElapsedMs() const { return TimeMillis() - start_; }

 private:
  int64_t start_ = TimeMillis();
};

}  // namespace test
}  // namespace talk_base
