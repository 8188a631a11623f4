/*
 * Plays a playback controller whose behaviour comes from a script. A command or job is recorded,
 * then wrapped in a Pending that is either posted to the controller's own thread or parked in
 * m_Held; OnMessage later delivers it through DeliverAnswer, which lets only the first delivery
 * through. Answers still undelivered at destruction go out as dropped. A process-wide registry
 * tracks live controllers under its own mutex, while m_Mutex guards a controller's script and
 * counters and is released before handlers, hooks or the delegate are called, so these may call
 * back in.
 */
#include "support/app/FakePlaybackController.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <utility>

#include "base/MessageData.h"
#include "base/ScopedMessageData.h"
#include "player/QVPlaybackControllerFactory.h"
#include "player/QVPlayerFeature.h"
#include "player/QVFeatureTypes.h"
#include "player/QVPBCGUIDelegate.h"
#include "services/QVCommandHandler.h"
#include "services/QVJobEventHandler.h"

namespace apptest {

// A fake job's link to its event handler, shared with its pending answer.
struct FakeJobState {
  // Shared by the job and its pending answer, so either may go first: the job closes the gate, and
  // a delivery that then gets no pass leaves the handler alone.
  HandlerGate gate;
  QVJobEventHandler* handler = nullptr;
};

namespace {

constexpr uint32_t kMsgDeliver = 1;
constexpr uint32_t kMsgStop = 2;
constexpr uint32_t kMsgDelegate = 3;
constexpr uint32_t kMsgWithDelegate = 4;
// Queue treats both values alike: the answer is parked in m_Held. What is still there when the
// controller is destroyed is answered as dropped.
constexpr int kHoldAnswers = -1;
constexpr int kNeverAnswer = -2;

// The alive and last pointers are kept as plain addresses for comparing and for Last(); the
// registry owns no controller.
struct FakeRegistry {
  std::mutex mutex;
  std::condition_variable changed;
  std::set<const void*> alive;
  const void* last = nullptr;
  uint64_t made = 0;
  FakeControllerScript script;
};

// Allocated once and not deleted, so it can still be used by a controller destroyed during static
// destruction at process exit.
FakeRegistry& Registry() {
  static FakeRegistry* const registry = new FakeRegistry;
  return *registry;
}

// A job that does no work of its own: its answer is queued by IssueJob2Peer, so Issue, Finish and
// Control have nothing to do.
class FakeJob : public QVJob {
 public:
  FakeJob(const std::string& name, std::shared_ptr<FakeJobState> state)
      : m_State(std::move(state)) {
    Live().fetch_add(1);
    m_JobName = name;
    // Must match the event name DeliverAnswer builds: a job "Foo" is answered with "_1_E_Foo".
    m_EventCallName = "_1_E_" + name;
  }
  ~FakeJob() override {
    // Closes the gate before the count drops, so once LiveJobs no longer counts this job, its
    // handler has been released.
    ReleaseEventHandler();
    Live().fetch_sub(1);
  }
  bool Issue() override { return true; }
  static std::atomic<int>& Live() {
    static std::atomic<int> live{0};
    return live;
  }
  void Finish() override {}
  bool RaiseEvent(Map&) override { return true; }
  bool Control(Map&) override { return true; }
  void SetTimeOut(unsigned ms) override { m_Timeout = ms; }
  unsigned GetTimeOut() override { return m_Timeout; }
  Map& GetJobData() override { return m_Data; }
  Map& SetJobData(const Map& data) override {
    m_Data = data;
    return m_Data;
  }
  bool AcceptJob(const Map&) override { return true; }
  void ReleaseEventHandler() override { m_State->gate.Close(10000); }

 private:
  const std::shared_ptr<FakeJobState> m_State;
  unsigned m_Timeout = 0;
  Map m_Data;
};

class FakeControllerFactory : public QVPlaybackControllerFactory {
 public:
  FakeControllerFactory() : QVPlaybackControllerFactory({kFakeControllerName}) {}

 protected:
  QVPlaybackController* CreatePlaybackController(const std::string& name) override {
    if (name != kFakeControllerName) return nullptr;
    FakeControllerScript script;
    {
      // The lock ends before the controller is made: its constructor takes the same non-recursive
      // mutex and would deadlock.
      std::lock_guard<std::mutex> lock(Registry().mutex);
      script = Registry().script;
    }
    return new FakePlaybackController(script);
  }
};

// Constructing this global hands the controller's name to the base factory, so tests need no
// registration call.
FakeControllerFactory g_FakeControllerFactory;

}  // namespace

// One answer still owed. For a command, handler is set and job is null; for a job it is the other
// way round, with the handler inside the job's state. The delivered flag makes sure that of a
// normal and a dropped delivery only one counts.
struct FakePlaybackController::Pending {
  std::string name;
  QVCommandHandler* handler = nullptr;
  std::shared_ptr<FakeJobState> job;
  std::atomic<bool> delivered{false};
};

namespace {

// Delivers its answer as dropped when the queue drops it undelivered.
class FakePendingData : public talk_base::MessageData {
 public:
  // Holds the owner as a raw pointer, so the message must be gone before the controller is. The
  // controller's destructor ensures this by clearing its queue.
  FakePendingData(FakePlaybackController* owner,
                  std::shared_ptr<FakePlaybackController::Pending> pending)
      : owner_(owner), pending_(std::move(pending)) {}
  ~FakePendingData() override;
  FakePlaybackController* owner_;
  std::shared_ptr<FakePlaybackController::Pending> pending_;
};

}  // namespace

// Affects controllers the factory makes from now on; those already made keep their copy.
void FakePlaybackController::SetDefaultScript(const FakeControllerScript& script) {
  std::lock_guard<std::mutex> lock(Registry().mutex);
  Registry().script = script;
}

void FakePlaybackController::ResetDefaultScript() { SetDefaultScript(FakeControllerScript()); }

FakePlaybackController* FakePlaybackController::Last() {
  std::lock_guard<std::mutex> lock(Registry().mutex);
  // The cast back is valid because the constructor stored this pointer as a
  // FakePlaybackController. The result is not kept alive by the lock: the caller must know that
  // the controller is not being deleted meanwhile.
  return static_cast<FakePlaybackController*>(const_cast<void*>(Registry().last));
}

int FakePlaybackController::LiveJobs() { return FakeJob::Live().load(); }

// Compares addresses only, so a later controller at a reused address counts as alive; Serial tells
// the two apart.
bool FakePlaybackController::IsAlive(const void* controller) {
  std::lock_guard<std::mutex> lock(Registry().mutex);
  return Registry().alive.count(controller) != 0;
}

// Returns true at once when the address is not registered, and false when the time runs out. The
// entry is removed at the end of the destructor's body, just before members and base are
// destroyed.
bool FakePlaybackController::WaitForDeleted(const void* controller, int ms) {
  std::unique_lock<std::mutex> lock(Registry().mutex);
  return Registry().changed.wait_for(lock, std::chrono::milliseconds(ms),
                                     [&] { return Registry().alive.count(controller) == 0; });
}

FakePlaybackController::FakePlaybackController(const FakeControllerScript& script)
    : m_Script(script) {
  m_Thread.SetName(kFakeControllerName, nullptr);
  std::lock_guard<std::mutex> lock(Registry().mutex);
  Registry().alive.insert(this);
  Registry().last = this;
  // Numbers start at 1 and are not reused, unlike addresses.
  m_Serial = ++Registry().made;
}

FakePlaybackController::~FakePlaybackController() {
  // Undelivered answers in the queue are delivered as dropped when it clears.
  m_Thread.Stop();
  // Comes after the thread has stopped, so no OnMessage runs alongside, and while m_Mutex and the
  // counters still exist, which the dropped deliveries use.
  m_Thread.Clear(this);
  std::vector<std::shared_ptr<Pending>> held;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Swapped out under the lock and delivered outside it, because DeliverAnswer locks m_Mutex
    // itself.
    held.swap(m_Held);
  }
  for (const auto& pending : held) DeliverDropped(pending);
  ReleaseFeatures();
  std::lock_guard<std::mutex> lock(Registry().mutex);
  Registry().alive.erase(this);
  // Only the newest controller resets this. With A made before B, deleting A leaves B as last;
  // deleting B gives null, not A.
  if (Registry().last == this) Registry().last = nullptr;
  Registry().changed.notify_all();
}

FakePendingData::~FakePendingData() {
  // Dropped with the queue: answered as a dropped command, as the real controllers
  // answer a purged one.
  if (!pending_->delivered.load()) owner_->DeliverDropped(pending_);
}

void FakePlaybackController::SetScript(const FakeControllerScript& script) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_Script = script;
}

void FakePlaybackController::OnMessage(talk_base::Message* msg) {
  switch (msg->message_id) {
    case kMsgDeliver: {
      auto* data = static_cast<FakePendingData*>(msg->pdata);
      Deliver(data->pending_);
      break;
    }
    case kMsgWithDelegate: {
      auto* data = static_cast<talk_base::ScopedMessageData<std::function<void(QVPBCGUIDelegate*)>>*>(
          msg->pdata);
      (*data->data())(GetGUIDelegate());
      // Counted after the call has returned, so a test that sees the number rise knows the call's
      // effects are complete.
      m_WithDelegateDone.fetch_add(1);
      break;
    }
    case kMsgStop: {
      bool report = false;
      {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Read when the stop message runs, so a SetScript made after Stop() but before that still
        // counts.
        report = m_Script.reportEndToDelegate;
      }
      if (QVPBCGUIDelegate* delegate = report ? GetGUIDelegate() : nullptr) {
        Map info;
        delegate->OnPBCStatusChanged(this, kQVFeatureState_Stopped, info);
      }
      // With a feature, the end goes through the feature's exit; without one there is nothing to
      // exit, so the Exit status is signalled directly.
      if (GetFeature() != nullptr) {
        HandleFeatureExit(GetFeature());
      } else {
        SignalStatus(this, kQVFeatureState_Exit);
      }
      break;
    }
    case kMsgDelegate: {
      int count = 0;
      {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Takes over what has been requested so far. After CallDelegate(3) and CallDelegate(2) in
        // quick succession, the first message may make 5 calls and the second finds 0.
        count = m_DelegateRequests;
        m_DelegateRequests = 0;
      }
      for (int i = 0; i < count; ++i) {
        // Read again for each call, so a delegate removed or replaced halfway takes effect at the
        // next one. A null delegate skips the call and leaves m_DelegateCalls as it was.
        QVPBCGUIDelegate* delegate = GetGUIDelegate();
        if (delegate == nullptr) continue;
        Map info;
        info["Call"] = QVObj(static_cast<int32_t>(i));
        // A batch of 4 calls CanFeatureStart, OnFeatureStatusChanged, OnPBCStatusChanged, then
        // CanFeatureStart again. The turn starts over with the next batch.
        switch (i % 3) {
          case 0:
            delegate->CanFeatureStart("QV_Feature_ConferenceInfo");
            break;
          case 1:
            delegate->OnFeatureStatusChanged("QV_Feature_ConferenceInfo", this,
                                             kQVFeatureState_Running, info);
            break;
          default:
            delegate->OnPBCStatusChanged(this, kQVFeatureState_Stopped, info);
            break;
        }
        m_DelegateCalls.fetch_add(1);
      }
      {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Adds the skipped calls too, otherwise WaitDelegateCalls would time out whenever no
        // delegate is set.
        m_DelegateRuns += count;
      }
      m_Changed.notify_all();
      break;
    }
    default:
      break;
  }
}

bool FakePlaybackController::Init(talk_base::Thread* thread, QVPlayerFeature* feature,
                                  uint32_t kind, QVPlayerBulletinBoard* playerBoard,
                                  bool hostMode) {
  const bool ok = QVPlaybackController::Init(thread, feature, kind, playerBoard, hostMode);
  // Like the real controllers, it serves on a thread of its own.
  m_pThread = &m_Thread;
  return ok;
}

bool FakePlaybackController::Start() {
  StartFeature();
  // A thread already running counts as success, so a second Start does not start it twice.
  return m_Thread.running() || m_Thread.Start();
}

void FakePlaybackController::WithDelegate(std::function<void(QVPBCGUIDelegate*)> call) {
  // The function moves to the heap because the message runs after this method has returned.
  m_Thread.Post(this, kMsgWithDelegate,
                new talk_base::ScopedMessageData<std::function<void(QVPBCGUIDelegate*)>>(
                    new std::function<void(QVPBCGUIDelegate*)>(std::move(call))));
}

// Only posts the request and returns; the end itself happens in OnMessage, after messages already
// due.
void FakePlaybackController::Stop() { m_Thread.Post(this, kMsgStop); }

bool FakePlaybackController::SetupFeature(QVPlayerFeature*) {
  std::function<void()> during;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    during = m_Script.duringSetup;
  }
  // Runs on a copy and without the lock, so a slow hook does not block other calls and may itself
  // call SetScript.
  if (during) during();
  return true;
}

QVStreamHub* FakePlaybackController::SetStreamHub(QVStreamHub*) { return nullptr; }

bool FakePlaybackController::GetServiceProvider(const std::string& name, void** out) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  if (name != "PlayerService_DataService" || m_Script.dataService == nullptr) return false;
  // A null out makes this a mere query for whether the service exists. The pointer stored is a
  // DataService, and the caller must cast it back to that type.
  if (out != nullptr) *out = m_Script.dataService;
  return true;
}

void FakePlaybackController::Queue(std::shared_ptr<Pending> pending) {
  int delay = 0;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    delay = m_Script.answerDelayMs;
    if (delay == kHoldAnswers || delay == kNeverAnswer) {
      m_Held.push_back(std::move(pending));
      return;
    }
  }
  // Even a delay of 0 goes through the queue, so a normal answer reaches the handler on the
  // controller's thread and not from inside the caller's Command.
  m_Thread.PostDelayed(delay, this, kMsgDeliver, new FakePendingData(this, std::move(pending)));
}

void FakePlaybackController::ReleaseAnswers() {
  std::vector<std::shared_ptr<Pending>> held;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    held.swap(m_Held);
  }
  // Posted in the order the calls came and without the script's delay. Calls made while the script
  // still holds answers are parked anew.
  for (auto& pending : held) {
    m_Thread.Post(this, kMsgDeliver, new FakePendingData(this, std::move(pending)));
  }
}

void FakePlaybackController::DeliverDropped(const std::shared_ptr<Pending>& pending) {
  Map dropped;
  dropped["ErrorCode"] = QVObj(static_cast<int32_t>(-6));
  DeliverAnswer(pending, dropped);
}

void FakePlaybackController::Deliver(const std::shared_ptr<Pending>& pending) {
  Map answer;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    auto named = m_Script.answersByName.find(pending->name);
    // The script is consulted at delivery, not when the call was made, so a SetScript in between
    // changes the answer. The lookup uses the bare call name, without "Return" or the event
    // prefix. The map is a copy, so a receiver may alter it.
    answer = named != m_Script.answersByName.end() ? named->second : m_Script.answer;
  }
  DeliverAnswer(pending, answer);
}

void FakePlaybackController::DeliverAnswer(const std::shared_ptr<Pending>& pending, Map& answer) {
  // The first delivery wins. After a normal one, the destructor of the message data finds the flag
  // set and sends no second answer.
  if (pending->delivered.exchange(true)) return;
  Map returns;
  if (pending->job != nullptr) {
    // The pass is held while the handler runs, which ties the call to the gate that
    // ReleaseEventHandler closes.
    HandlerGate::Pass pass(pending->job->gate);
    if (pass && pending->job->handler != nullptr) {
      pending->job->handler->OnJobEvent("_1_E_" + pending->name, answer, returns);
    }
  } else if (pending->handler != nullptr) {
    // A command "Foo" is answered under the name "FooReturn".
    pending->handler->OnCommand(pending->name + "Return", &answer, &returns);
  }
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Recorded after the handler has returned, so WaitAnswered also waits for its work. A job
    // whose gate was closed still counts, with an empty reply map.
    m_Replies.push_back(returns);
    ++m_Answered;
  }
  m_Changed.notify_all();
}

bool FakePlaybackController::Command(const std::string& name, Map& args,
                                     QVCommandHandler* handler) {
  return Accept("Command", name, args, 0, handler);
}

bool FakePlaybackController::IssueCommand2Peer(const std::string& name, Map& args,
                                               QVCommandHandler* handler, int exchangeId) {
  return Accept("IssueCommand2Peer", name, args, exchangeId, handler);
}

bool FakePlaybackController::Accept(const char* kind, const std::string& name, Map& args,
                                    int exchangeId, QVCommandHandler* handler) {
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Recorded before the script decides, so refused calls appear in IssuedCalls too. The
    // arguments are copied, so later changes by the caller do not show.
    m_Issued.push_back(Issued{kind, name, args, exchangeId, handler != nullptr});
    if (!m_Script.acceptCommands) return false;
  }
  // An accepted call without a handler has nobody to answer: nothing is queued and Answered does
  // not rise.
  if (handler != nullptr) {
    auto pending = std::make_shared<Pending>();
    pending->name = name;
    pending->handler = handler;
    Queue(std::move(pending));
  }
  return true;
}

QVJob* FakePlaybackController::IssueJob2Peer(const std::string& name, Map& args,
                                             QVJobEventHandler* handler) {
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Issued.push_back(Issued{"IssueJob2Peer", name, args, 0, handler != nullptr});
    if (!m_Script.acceptJobs) return nullptr;
  }
  // The job takes one reference and the pending answer the other, so the answer can still be
  // processed after the caller has deleted the job.
  auto state = std::make_shared<FakeJobState>();
  state->handler = handler;
  auto* job = new FakeJob(name, state);
  if (handler != nullptr) {
    auto pending = std::make_shared<Pending>();
    pending->name = name;
    pending->job = std::move(state);
    Queue(std::move(pending));
  }
  return job;
}

bool FakePlaybackController::SetGUIDelegate(QVPBCGUIDelegate* delegate) {
  bool accept = true;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    accept = m_Script.acceptDelegate;
  }
  // A scripted refusal leaves the delegate set before in place, since the base is not called.
  if (!accept) return false;
  return QVPlaybackController::SetGUIDelegate(delegate);
}

bool FakePlaybackController::GetProperty(const std::string& name, QVObj& out) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  auto it = m_Script.properties.find(name);
  // An unknown name leaves out untouched.
  if (it == m_Script.properties.end()) return false;
  out = it->second;
  return true;
}

void FakePlaybackController::CallDelegate(int count) {
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_DelegateRequests += count;
    // Raised before the post, so a WaitDelegateCalls that follows already expects these calls.
    m_DelegateAsked += count;
  }
  m_Thread.Post(this, kMsgDelegate);
}

bool FakePlaybackController::WaitDelegateCalls(int ms) {
  std::unique_lock<std::mutex> lock(m_Mutex);
  return m_Changed.wait_for(lock, std::chrono::milliseconds(ms),
                            [this] { return m_DelegateRuns >= m_DelegateAsked; });
}

std::vector<FakePlaybackController::Issued> FakePlaybackController::IssuedCalls() const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Issued;
}

std::vector<Map> FakePlaybackController::Replies() const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Replies;
}

size_t FakePlaybackController::Held() const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Held.size();
}

size_t FakePlaybackController::Answered() const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Answered;
}

bool FakePlaybackController::WaitAnswered(size_t count, int ms) {
  std::unique_lock<std::mutex> lock(m_Mutex);
  return m_Changed.wait_for(lock, std::chrono::milliseconds(ms),
                            [&] { return m_Answered >= count; });
}

}  // namespace apptest
