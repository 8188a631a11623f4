// Two command endpoints over socketpairs (each with its own manager and a map hub
// whose command channels cross to the other side), a recording command handler
// and helpers that frame raw command messages for malformed-input tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "domain/ChannelType.h"
#include "services/CommandServiceImp.h"
#include "services/QVCommandHandler.h"
#include "services/QVCommandManager.h"
#include "services/QVJobEventHandler.h"
#include "support/kit/KitTime.h"
#include "support/kit/MapStreamHub.h"
#include "support/kit/SocketStream.h"
#include "wire/QVPacketHeader.h"
#include "wire/XMLCommandMsgTranslator.h"

namespace cmdtest {

struct Call {
  std::string name;
  Map arguments;
  bool had_returns = false;
};

// Records every call; |action| (optional) runs inside the call and may fill the
// returns or block.
class RecordingHandler : public QVCommandHandler {
 public:
  std::function<void(const std::string&, Map*, Map*)> action;

  void OnCommand(const std::string& name, Map* arguments, Map* returns) override {
    if (action) action(name, arguments, returns);
    // Notified under the lock: a waiter may destroy the handler as soon as it sees
    // the call.
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(Call{name, arguments != nullptr ? *arguments : Map(), returns != nullptr});
    cond_.notify_all();
  }
  void OnServiceError(const std::string& name, int code) override {
    std::lock_guard<std::mutex> lock(mutex_);
    errors_.emplace_back(name, code);
    cond_.notify_all();
  }
  bool WaitForCalls(size_t count, int timeout_ms = qvtest::kLongWaitMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cond_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                          [&] { return calls_.size() >= count; });
  }
  bool WaitForErrors(size_t count, int timeout_ms = qvtest::kLongWaitMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cond_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                          [&] { return errors_.size() >= count; });
  }
  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  std::vector<std::pair<std::string, int>> Errors() {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
  }
  size_t CallCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  std::vector<Call> calls_;
  std::vector<std::pair<std::string, int>> errors_;
};

// One side: a manager, a hub with the two command channels, the bound service.
struct Endpoint {
  QVCommandManager manager;
  qvtest::MapStreamHub hub;
  qvtest::SocketStream* send = nullptr;
  qvtest::SocketStream* receive = nullptr;
  CommandServiceImp* service = nullptr;

  Endpoint() { manager.Init(); }
  ~Endpoint() { Unbind(); }
  void Unbind() {
    if (service != nullptr) manager.RemoveCommandService(&hub);
    service = nullptr;
  }
};

// Two endpoints whose command channels cross over socketpairs.
struct EndpointPair {
  Endpoint a;
  Endpoint b;

  explicit EndpointPair(int handlerWaitMs = CommandServiceImp::kDefaultHandlerWaitMs) {
    auto ab = qvtest::SocketStream::CreateSocketPair();  // a sends, b receives
    auto ba = qvtest::SocketStream::CreateSocketPair();  // b sends, a receives
    a.send = ab.first.get();
    b.receive = ab.second.get();
    b.send = ba.first.get();
    a.receive = ba.second.get();
    a.hub.Adopt(CT_COMMAND_SEND, std::move(ab.first));
    b.hub.Adopt(CT_COMMAND_RECEIVE, std::move(ab.second));
    b.hub.Adopt(CT_COMMAND_SEND, std::move(ba.first));
    a.hub.Adopt(CT_COMMAND_RECEIVE, std::move(ba.second));
    for (Endpoint* e : {&a, &b}) {
      e->manager.SetHandlerWaitLimitMs(handlerWaitMs);
      e->manager.AddCommandService(&e->hub, &e->service);
      e->receive->StartReadEvents();
    }
  }
};

// The framed bytes of a command message.
inline std::string Frame(uint16_t type, const std::string& body,
                         uint8_t version = QVPacketHeader::kRequestVersion) {
  std::vector<uint8_t> out;
  QVPacketHeader::Compose(type, version, body.data(), body.size(), &out);
  return std::string(out.begin(), out.end());
}

inline std::string CommandXml(int kind, const std::string& name, const Map& values,
                              bool returnWanted) {
  XMLCommandMsgTranslator translator;
  return translator.ComposeToString(kind, name, values, returnWanted);
}

// Reads one framed message within |timeout_ms|; false when none came whole.
inline bool ReadFrame(qvtest::SocketStream* stream, QVPacketHeader* header, std::string* body,
                      int timeout_ms = qvtest::kLongWaitMs) {
  uint8_t head[QVPacketHeader::kSize];
  size_t read = 0;
  int error = 0;
  const int seconds = timeout_ms / 1000;
  const int micros = (timeout_ms % 1000) * 1000;
  if (stream->ReadWithTimeout(head, sizeof(head), &read, &error, seconds, micros) !=
      talk_base::SR_SUCCESS)
    return false;
  QVPacketHeader::Read(head, sizeof(head), header);
  body->assign(header->Length, '\0');
  if (header->Length == 0) return true;
  return stream->ReadWithTimeout(body->data(), body->size(), &read, &error, seconds, micros) ==
         talk_base::SR_SUCCESS;
}

inline bool WriteRaw(qvtest::SocketStream* stream, const std::string& bytes) {
  size_t written = 0;
  int error = 0;
  return stream->WriteWithTimeout(bytes.data(), bytes.size(), &written, &error, 10, 0) ==
         talk_base::SR_SUCCESS;
}

inline int32_t ErrorCodeOf(Map& values) {
  auto it = values.find("ErrorCode");
  return it == values.end() ? 0 : it->second.ToInt32();
}

// A job event handler that records every event it gets.
struct JobEvent {
  std::string name;
  Map args;
};

class RecordingJobEvents : public QVJobEventHandler {
 public:
  void OnJobEvent(const std::string& name, Map& args, Map&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(JobEvent{name, args});
    cond_.notify_all();
  }
  // True once |count| events arrived; false after the long wait.
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cond_.wait_for(lock, std::chrono::milliseconds(qvtest::kLongWaitMs),
                          [&] { return events_.size() >= count; });
  }
  std::vector<JobEvent> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  size_t Count() { return Events().size(); }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  std::vector<JobEvent> events_;
};

}  // namespace cmdtest
