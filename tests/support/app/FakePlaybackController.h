// A scriptable playback controller, registered as "PBC_AppTest", for the facade's
// tests: it accepts or refuses GUI commands, peer commands and jobs, answers them on
// a thread of its own after a delay (or holds the answers until told), answers
// properties, hands out a data service, and calls its GUI delegate from its thread
// on demand. A player connects it with a record whose discovering state is 2 (no
// peer), so the player runs and ends it as it runs any controller.
//
// Script: the process-wide script is copied into each controller made by the
// factory; SetScript changes the one of a made controller.
//
// Threading: the controller's own thread ("PBC_AppTest") delivers answers and
// delegate calls; the rest may be called from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/Event.h"
#include "base/Thread.h"
#include "core/QVObj.h"
#include "player/QVPlaybackController.h"
#include "services/HandlerGate.h"
#include "services/QVJob.h"

class DataService;
class QVJobEventHandler;
class QVPBCGUIDelegate;

namespace apptest {

inline constexpr char kFakeControllerName[] = "PBC_AppTest";

struct FakeControllerScript {
  bool acceptCommands = true;  // Command and IssueCommand2Peer
  bool acceptJobs = true;      // IssueJob2Peer
  // When answers come: after this many ms on the controller's thread; -1 holds
  // them until ReleaseAnswers; -2 never answers.
  int answerDelayMs = 0;
  Map answer;  // what every answer carries, unless answersByName names the call
  std::map<std::string, Map> answersByName;
  bool acceptDelegate = true;
  Map properties;
  DataService* dataService = nullptr;  // "PlayerService_DataService"
  // When it ends, tell the GUI delegate 1004 first, as the real controllers do.
  bool reportEndToDelegate = false;
  // Runs inside SetupFeature, on the connecting thread (a connect that takes time).
  std::function<void()> duringSetup = nullptr;
};

class FakePlaybackController : public QVPlaybackController {
 public:
  static void SetDefaultScript(const FakeControllerScript& script);
  static void ResetDefaultScript();
  // The controller made last (null after it was deleted).
  static FakePlaybackController* Last();
  // The number of controllers made before and with this one: tells a controller
  // from one made later at an address the allocator reused.
  uint64_t Serial() const { return m_Serial; }
  static bool IsAlive(const void* controller);
  static bool WaitForDeleted(const void* controller, int ms);
  // Jobs handed out and not deleted yet.
  static int LiveJobs();

  explicit FakePlaybackController(const FakeControllerScript& script);
  ~FakePlaybackController() override;

  void SetScript(const FakeControllerScript& script);

  void OnMessage(talk_base::Message* msg) override;
  bool Init(talk_base::Thread* thread, QVPlayerFeature* feature, uint32_t kind,
            QVPlayerBulletinBoard* playerBoard, bool hostMode) override;
  bool Start() override;
  // Ends the controller on its thread (its feature exits, then 1007).
  void Stop() override;
  bool SetupFeature(QVPlayerFeature* feature) override;
  QVStreamHub* SetStreamHub(QVStreamHub* outer) override;
  QVStreamHub* GetInnerStreamHub() override { return nullptr; }
  QVStreamHub* GetOuterStreamHub() override { return nullptr; }
  bool GetServiceProvider(const std::string& name, void** out) override;
  bool Command(const std::string& name, Map& args, QVCommandHandler* handler) override;
  bool IssueCommand2Peer(const std::string& name, Map& args, QVCommandHandler* handler,
                         int exchangeId) override;
  QVJob* IssueJob2Peer(const std::string& name, Map& args, QVJobEventHandler* handler) override;
  bool SetGUIDelegate(QVPBCGUIDelegate* delegate) override;
  bool GetProperty(const std::string& name, QVObj& out) override;

  // Posts the held answers now.
  void ReleaseAnswers();
  // Answers |pending| with {"ErrorCode": -6} unless it was answered.
  struct Pending;
  void DeliverDropped(const std::shared_ptr<Pending>& pending);
  // Calls the GUI delegate |count| times on the controller's thread, each call
  // reading the delegate anew: CanFeatureStart, OnFeatureStatusChanged (1002) and
  // OnPBCStatusChanged (1004) in turn. Returns at once.
  void CallDelegate(int count);
  // Waits until every CallDelegate so far has run.
  bool WaitDelegateCalls(int ms);
  // Runs |call| with the GUI delegate (null when none) on the controller's thread,
  // after the calls asked for before; returns at once.
  void WithDelegate(std::function<void(QVPBCGUIDelegate*)> call);
  // WithDelegate calls that have returned.
  int DelegateCallsDone() const { return m_WithDelegateDone.load(); }
  // Delegate calls made (a delegate was set).
  int DelegateCalls() const { return m_DelegateCalls.load(); }

  struct Issued {
    std::string kind;  // "Command", "IssueCommand2Peer", "IssueJob2Peer"
    std::string name;
    Map args;
    int exchangeId = 0;
    bool withHandler = false;
  };
  std::vector<Issued> IssuedCalls() const;
  // The reply maps the receivers left, one per answered command.
  std::vector<Map> Replies() const;
  size_t Answered() const;
  size_t Held() const;
  bool WaitAnswered(size_t count, int ms);

 private:
  bool Accept(const char* kind, const std::string& name, Map& args, int exchangeId,
              QVCommandHandler* handler);
  void Queue(std::shared_ptr<Pending> pending);
  void Deliver(const std::shared_ptr<Pending>& pending);
  void DeliverAnswer(const std::shared_ptr<Pending>& pending, Map& answer);

  mutable std::mutex m_Mutex;
  std::condition_variable m_Changed;
  FakeControllerScript m_Script;                   // guarded by m_Mutex
  std::vector<Issued> m_Issued;                    // guarded by m_Mutex
  std::vector<std::shared_ptr<Pending>> m_Held;    // guarded by m_Mutex
  std::vector<Map> m_Replies;                      // guarded by m_Mutex
  size_t m_Answered = 0;                           // guarded by m_Mutex
  int m_DelegateRequests = 0;                      // guarded by m_Mutex
  int m_DelegateRuns = 0;                          // guarded by m_Mutex
  int m_DelegateAsked = 0;                         // guarded by m_Mutex
  uint64_t m_Serial = 0;
  std::atomic<int> m_DelegateCalls{0};
  std::atomic<int> m_WithDelegateDone{0};
  talk_base::Thread m_Thread;
};

}  // namespace apptest
