/*
 * Runs a command service and a data service on the hub it is given. An incoming scripted command
 * goes to a Handler, which records it, looks up its reply and fills in the return values. In the
 * other direction Issue sends a command with a ReturnCatcher and blocks until the return or the
 * time limit. One mutex guards the scripts and the record of received commands, and is not held
 * while a reply's action or delay runs.
 */
#include "support/conference/ScriptedPeer.h"

#include <stdexcept>

#include "base/Thread.h"
#include "core/QVObj.h"
#include "domain/ChannelType.h"
#include "services/CommandExecutor.h"
#include "services/CommandServiceImp.h"
#include "services/DataService.h"
#include "services/QVCommandHandler.h"
#include "support/kit/MapStreamHub.h"
#include "support/kit/SocketStream.h"

namespace qvtest {

ScriptedPeer::Reply ScriptedPeer::Reply::Error(int32_t code) {
  Reply reply;
  reply.values["ErrorCode"] = QVObj(code);
  return reply;
}

// Answers one scripted command on the far service's receiving thread.
class ScriptedPeer::Handler : public QVCommandHandler {
 public:
  explicit Handler(ScriptedPeer* peer) : peer_(peer) {}
  void OnCommand(const std::string& name, Map* arguments, Map* returns) override {
    // Recorded before the action and the delay, so WaitFor can succeed while the near side is
    // still waiting for its answer.
    peer_->Record(name, arguments);
    // A copy, taken under the lock and used without it: the action may call ReceivedOf or WaitFor
    // without deadlock.
    const Reply reply = peer_->ReplyFor(name);
    if (reply.before) reply.before();
    if (reply.delay_ms > 0) talk_base::Thread::SleepMs(reply.delay_ms);
    // The receiver drops a command whose handler throws: nothing goes back.
    if (reply.silent) throw std::runtime_error("scripted silence");
    if (returns != nullptr) {
      for (const auto& [key, value] : reply.values) (*returns)[key] = value;
    }
  }

 private:
  ScriptedPeer* const peer_;
};

// Catches the return of one command the peer issued.
class ScriptedPeer::ReturnCatcher : public QVCommandHandler {
 public:
  void OnCommand(const std::string&, Map* arguments, Map*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    result_.returned = true;
    if (arguments != nullptr) result_.values = *arguments;
    done_.notify_all();
  }
  // Fills the result on a timeout as well, with returned still false. The predicate covers a
  // return that came before the wait began.
  bool Wait(int ms, Result* out) {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool came =
        done_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return result_.returned; });
    *out = result_;
    return came;
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  Result result_;
};

ScriptedPeer::ScriptedPeer(MapStreamHub* hub) : hub_(hub) {
  manager_.Init();
  data_manager_.Init();
  if (!manager_.AddCommandService(hub_, &commands_)) commands_ = nullptr;
  if (!data_manager_.AddDataService(hub_, &data_)) data_ = nullptr;
  // Read events start only once both services have been added, so that no incoming data finds its
  // service missing.
  for (unsigned type : {CT_COMMAND_RECEIVE, CT_DATA_RECEIVE}) {
    if (auto* stream = dynamic_cast<SocketStream*>(hub_->GetStream(type)))
      stream->StartReadEvents();
  }
}

ScriptedPeer::~ScriptedPeer() {
  // No read event may reach a service while it is deleted.
  for (unsigned type : {CT_COMMAND_RECEIVE, CT_DATA_RECEIVE}) {
    if (auto* stream = dynamic_cast<SocketStream*>(hub_->GetStream(type))) stream->StopReadEvents();
  }
  // The handlers and catchers are declared after the managers and so are destroyed before them.
  // Removing the services here, in the body, keeps a service from calling one that is gone.
  data_manager_.RemoveDataService(hub_);
  manager_.RemoveCommandService(hub_);
}

void ScriptedPeer::Script(const std::string& command, const Reply& reply) {
  bool known;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    known = script_.count(command) != 0;
    script_[command] = reply;
  }
  // A handler is registered once per command and looks its reply up by name at each call.
  // Scripting the same command again therefore only replaces the reply, which the next call uses.
  if (known || commands_ == nullptr) return;
  handlers_.push_back(std::make_unique<Handler>(this));
  commands_->AddCommandHandler(command, handlers_.back().get(), true);
}

void ScriptedPeer::Record(const std::string& name, Map* arguments) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.push_back(
        Received{name, arguments != nullptr ? *arguments : Map(), std::this_thread::get_id()});
  }
  changed_.notify_all();
}

ScriptedPeer::Reply ScriptedPeer::ReplyFor(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = script_.find(name);
  // Without a script the reply is empty: no values, no delay, not silent.
  return it != script_.end() ? it->second : Reply();
}

std::vector<ScriptedPeer::Received> ScriptedPeer::ReceivedOf(const std::string& command) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Received> out;
  for (const Received& r : received_) {
    if (r.name == command) out.push_back(r);
  }
  return out;
}

bool ScriptedPeer::WaitFor(const std::string& command, int count, int ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] {
    int n = 0;
    // Counts from the peer's construction, as received commands are never cleared: after one
    // earlier arrival, a count of 2 needs just one more.
    for (const Received& r : received_) n += r.name == command ? 1 : 0;
    return n >= count;
  });
}

ScriptedPeer::Result ScriptedPeer::Issue(const std::string& command, const Map& args, int ms) {
  Result result;
  if (commands_ == nullptr) return result;
  // The peer owns the catcher, not this call, so a return that comes after the timeout still finds
  // a live object.
  catchers_.push_back(std::make_unique<ReturnCatcher>());
  ReturnCatcher* catcher = catchers_.back().get();
  Map arguments = args;
  CommandExecutor* executor = nullptr;
  if (!commands_->IssueCommand(command, &arguments, catcher, 0, &executor)) return result;
  // Only a timed-out wait gives the executor back here. The result then says returned = false, the
  // same as when the command could not be issued.
  if (!catcher->Wait(ms, &result) && executor != nullptr) commands_->ReleaseExecutor(executor);
  return result;
}

void ScriptedPeer::CloseChannels() { hub_->CloseAllStreams(); }

}  // namespace qvtest
