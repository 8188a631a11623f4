// The far side of a conference controller's connection: a real command service and
// data service of its own on the far ends of the channels, speaking the command
// tables as a receiver or another joiner would. Per command it answers as
// scripted (the values, a delay, or silence: the command is dropped unanswered)
// and records what it received; it sends commands of its own and waits, bounded,
// for their returns; it can close every channel at once.
//
// A command without a script is not handled by the peer (the far service answers
// it as it answers any unknown command).
//
// Ownership: the hub is not owned and outlives the peer; the services are the
// peer's and go with it.
//
// Threading: Script before the commands come; everything else from any thread.
// Scripted answers run on the far service's receiving thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/Map.h"
#include "services/DataManager.h"
#include "services/QVCommandManager.h"
#include "support/kit/KitTime.h"

class CommandServiceImp;
class DataService;

namespace qvtest {

class MapStreamHub;

class ScriptedPeer {
 public:
  struct Reply {
    Map values;           // the return, as given ("ErrorCode" only if put there)
    int delay_ms = 0;     // before answering
    bool silent = false;  // never answered
    // Runs on the far service's receiving thread before the answer (and the
    // delay): a test acts while the near side waits for it.
    std::function<void()> before;
    static Reply Error(int32_t code);
  };
  struct Received {
    std::string name;
    Map arguments;
    std::thread::id thread;
  };
  struct Result {
    bool returned = false;
    Map values;
  };

  // Serves the command channels (0x8 receive, 0x10 send) and data channels (0x20,
  // 0x40) of |hub|.
  explicit ScriptedPeer(MapStreamHub* hub);
  // Removes the services (their receivers stop) before anything else goes.
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  void Script(const std::string& command, const Reply& reply);
  std::vector<Received> ReceivedOf(const std::string& command) const;
  bool WaitFor(const std::string& command, int count = 1, int ms = kLongWaitMs) const;
  // Sends |command| and waits up to |ms| for its return.
  Result Issue(const std::string& command, const Map& args, int ms = kLongWaitMs);
  // Closes every stream of the peer's hub: the near side's channels break.
  void CloseChannels();

  CommandServiceImp* commands() const { return commands_; }
  DataService* data() const { return data_; }

 private:
  class Handler;
  class ReturnCatcher;

  void Record(const std::string& name, Map* arguments);
  Reply ReplyFor(const std::string& name) const;

  MapStreamHub* const hub_;
  QVCommandManager manager_;
  DataManager data_manager_;
  CommandServiceImp* commands_ = nullptr;
  DataService* data_ = nullptr;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::string, Reply> script_;                   // guarded by mutex_
  std::vector<Received> received_;                        // guarded by mutex_
  std::vector<std::unique_ptr<Handler>> handlers_;        // made by Script
  std::vector<std::unique_ptr<ReturnCatcher>> catchers_;  // kept until the peer goes
};

}  // namespace qvtest
