// Shared pieces of the data-service and data-exchange tests: an event recorder, a
// task poster for talk_base threads, and endpoints whose data channels are real
// socketpairs.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/Event.h"
#include "base/MessageHandler.h"
#include "base/ScopedMessageData.h"
#include "base/Thread.h"
#include "domain/ChannelType.h"
#include "services/DataServiceImp.h"
#include "services/QVDataHandler.h"
#include "support/kit/KitTime.h"
#include "support/kit/MapStreamHub.h"
#include "support/kit/SocketStream.h"

namespace datatest {

struct DataEvent {
  unsigned ticket;
  int event;
  std::string data;
  unsigned length;
  int result;
  std::thread::id thread;
};

// Records every event; waits with deadlines.
class Recorder : public QVDataHandler {
 public:
  void OnDataEvent(unsigned ticket, int event, unsigned char* data, unsigned length,
                   int result) override {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back({ticket, event,
                       data != nullptr ? std::string(reinterpret_cast<char*>(data), length)
                                       : std::string(),
                       length, result, std::this_thread::get_id()});
    changed_.notify_all();
  }
  bool WaitForCount(size_t count, int timeout_ms = qvtest::kLongWaitMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                             [&] { return events_.size() >= count; });
  }
  std::vector<DataEvent> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<DataEvent> events_;
};

// Runs functions on a talk_base thread.
class TaskPoster : public talk_base::MessageHandler {
 public:
  using Task = std::function<void()>;
  void Post(talk_base::Thread* thread, Task task) {
    thread->Post(this, 0, new talk_base::ScopedMessageData<Task>(new Task(std::move(task))));
  }
  // Posts |task| and waits until it ran; false on time-out.
  bool Run(talk_base::Thread* thread, Task task, int timeout_ms = qvtest::kLongWaitMs) {
    auto done = std::make_shared<talk_base::Event>(true, false);
    Post(thread, [task = std::move(task), done] {
      task();
      done->Set();
    });
    return done->Wait(timeout_ms);
  }
  // Keeps |thread| busy until the returned event is set (at most |max_ms|).
  std::shared_ptr<talk_base::Event> Block(talk_base::Thread* thread,
                                          int max_ms = qvtest::kLongWaitMs) {
    auto gate = std::make_shared<talk_base::Event>(true, false);
    auto entered = std::make_shared<talk_base::Event>(true, false);
    Post(thread, [gate, entered, max_ms] {
      entered->Set();
      gate->Wait(max_ms);
    });
    EXPECT_TRUE(entered->Wait(qvtest::kLongWaitMs));
    return gate;
  }
  void OnMessage(talk_base::Message* msg) override {
    auto* data = static_cast<talk_base::ScopedMessageData<Task>*>(msg->pdata);
    if (data != nullptr && data->data() != nullptr) (*data->data())();
  }
};

// One side of a connection: a hub with data-send and data-receive socket streams,
// the data service bound to it and the service thread.
struct Endpoint {
  qvtest::MapStreamHub hub;
  qvtest::SocketStream* send = nullptr;     // channel 0x40 (this side writes)
  qvtest::SocketStream* receive = nullptr;  // channel 0x20 (this side reads)
  std::unique_ptr<DataServiceImp> service = std::make_unique<DataServiceImp>();
  talk_base::Thread thread;
  std::atomic<int> failures{0};

  // Binds the service and starts the read events and the service thread.
  void Start() {
    ASSERT_TRUE(service->Bind(&hub));
    service->SignalServiceError.connect([this](void*) { failures.fetch_add(1); });
    ASSERT_TRUE(thread.Start());
    service->SetThread(&thread);
    if (receive != nullptr) receive->StartReadEvents();
  }
  // Quiets the event sources, stops the thread, then deletes the service.
  void Stop() {
    if (receive != nullptr) receive->StopReadEvents();
    thread.Stop();
    service.reset();
  }
};

enum class Transport { kSocketPair, kLoopbackTcp };

// Connects a's send channel to b's receive channel and b's to a's.
inline void Link(Endpoint& a, Endpoint& b, Transport transport = Transport::kSocketPair) {
  auto make = [transport] {
    return transport == Transport::kSocketPair ? qvtest::SocketStream::CreateSocketPair()
                                               : qvtest::SocketStream::CreateTcpPair();
  };
  auto ab = make();
  auto ba = make();
  ASSERT_TRUE(ab.first && ab.second && ba.first && ba.second);
  a.send = ab.first.get();
  b.receive = ab.second.get();
  b.send = ba.first.get();
  a.receive = ba.second.get();
  a.hub.Adopt(CT_DATA_SEND, std::move(ab.first));
  b.hub.Adopt(CT_DATA_RECEIVE, std::move(ab.second));
  b.hub.Adopt(CT_DATA_SEND, std::move(ba.first));
  a.hub.Adopt(CT_DATA_RECEIVE, std::move(ba.second));
}

// An endpoint whose far ends are raw sockets that the test writes and reads.
struct RawLinkedEndpoint {
  Endpoint endpoint;
  std::unique_ptr<qvtest::SocketStream> peerReads;   // reads what the service sends
  std::unique_ptr<qvtest::SocketStream> peerWrites;  // writes what the service reads

  void Link() {
    auto out = qvtest::SocketStream::CreateSocketPair();
    auto in = qvtest::SocketStream::CreateSocketPair();
    ASSERT_TRUE(out.first && out.second && in.first && in.second);
    endpoint.send = out.first.get();
    endpoint.receive = in.second.get();
    endpoint.hub.Adopt(CT_DATA_SEND, std::move(out.first));
    endpoint.hub.Adopt(CT_DATA_RECEIVE, std::move(in.second));
    peerReads = std::move(out.second);
    peerWrites = std::move(in.first);
  }
  // Reads exactly |length| bytes that the service wrote; empty on failure.
  std::string ReadFromService(size_t length) {
    std::string bytes(length, '\0');
    size_t read = 0;
    int error = 0;
    if (peerReads->ReadWithTimeout(bytes.data(), length, &read, &error,
                                   qvtest::kLongWaitMs / 1000, 0) != talk_base::SR_SUCCESS) {
      return std::string();
    }
    return bytes;
  }
  bool WriteToService(const std::string& bytes) {
    size_t written = 0;
    int error = 0;
    return peerWrites->WriteAll(bytes.data(), bytes.size(), &written, &error) ==
           talk_base::SR_SUCCESS;
  }
};

// A data packet as the wire carries it.
inline std::string Packet(unsigned type, unsigned length, unsigned destination,
                          unsigned exchange, const std::string& payload) {
  std::string out;
  out.push_back(static_cast<char>(type >> 8));
  out.push_back(static_cast<char>(type));
  out.push_back('\0');
  out.push_back('\0');
  out.push_back(static_cast<char>(length >> 8));
  out.push_back(static_cast<char>(length));
  out.push_back(static_cast<char>(destination >> 8));
  out.push_back(static_cast<char>(destination));
  out.push_back(static_cast<char>(exchange >> 8));
  out.push_back(static_cast<char>(exchange));
  return out + payload;
}

inline std::string DataPacketBytes(unsigned destination, unsigned exchange,
                                   const std::string& payload) {
  return Packet(8, static_cast<unsigned>(payload.size() + 4), destination, exchange, payload);
}

}  // namespace datatest
