// Hands a controller's operations to an executor (above all the user interface's
// main thread, "GUIThreadExecutor") while the controller may be deleted before the
// executor runs them. The controller keeps the link in a shared_ptr and clears it
// when it goes; every queued call owns its own state (a GuiOperationLink::Call in a
// shared_ptr), so neither a late call nor a waiter that gave up touches freed
// memory.
//
// A call forwards its body (and then its return hook) on the executor's thread
// only while the link is live and the call still wanted: a call that runs after
// Clear, after its waiter timed out or after its tag was cancelled does nothing
// but answer "ErrorCode" -1. The body runs inside the link's around hook (for a
// per-thread slot such as the current controller), never under the link's lock.
//
// Ownership: the operation owner handed to the executor deletes itself after its
// result hook (the executor calls it last), or when the executor drops it unrun
// (the call is then answered with kFailed); it keeps the call's state and the link
// alive until then. The bodies and hooks capture the controller: they run only
// while counted in, and Clear waits for those.
//
// Threading: every call is safe from any thread. The link's lock guards the
// states of its calls and the list of calls under way; it is never held while a
// body, a hook or the executor runs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/QVObj.h"

class GuiOperationLink : public std::enable_shared_from_this<GuiOperationLink> {
  // Only the link makes calls (Post).
  struct PassKey {
    explicit PassKey() = default;
  };

 public:
  // The "ErrorCode" of a call that did not run its body, timed out or was refused.
  static constexpr int32_t kFailed = -1;
  // A wait by Clear or Cancel longer than this is logged.
  static constexpr int kSlowCallMs = 10000;

  // Runs on the executor's thread; fills |results| (it starts empty), above all
  // "ErrorCode" (a call without a numeric one answers kFailed).
  using Body = std::function<void(Map& args, Map& results)>;
  // Runs on the executor's thread after the body, with its results.
  using ReturnHook = std::function<void(const Map& results)>;
  // Wraps each forwarded body; must call |run| exactly once.
  using AroundHook = std::function<void(const std::function<void()>& run)>;

  // One call's state, shared by its caller and the queued operation.
  class Call {
   public:
    Call(PassKey, std::shared_ptr<GuiOperationLink> link, std::string name, const void* tag,
         Body body, ReturnHook onReturn);
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    const std::string& Name() const { return m_Name; }
    // What the call is for (e.g. the feature); compared by identity only.
    const void* Tag() const { return m_Tag; }
    // False when the executor refused it: then it is answered with kFailed.
    bool Handed() const;
    // Waits at most |timeoutMs| for the answer; true once answered. With |giveUp|,
    // it is asked every few milliseconds and a true ends the wait early (false).
    // The call stays wanted: it may still run and answer later.
    bool Wait(int timeoutMs, const std::function<bool()>& giveUp = {});
    // Waits at most |timeoutMs| for the answer: its "ErrorCode", or kFailed. On
    // time-out the call is abandoned (Abandon).
    int32_t WaitResult(int timeoutMs);
    // Answers kFailed now unless answered; a run that has not begun then does
    // nothing; a body already running finishes, but its results are dropped and
    // its return hook does not run.
    void Abandon();
    bool IsAnswered() const;
    // The answer's "ErrorCode" (kFailed while unanswered) and its results.
    int32_t ResultCode() const;
    Map Results() const;

   private:
    friend class GuiOperationLink;
    enum class Phase { kQueued, kRunning, kRan, kAnswered };

    // Under m_Link->m_Lock: the answer; the caller notifies m_Link->m_Changed.
    void AnswerLocked(const Map& results);
    void FailLocked();

    const std::shared_ptr<GuiOperationLink> m_Link;
    const std::string m_Name;
    const void* const m_Tag;
    const Body m_Body;
    const ReturnHook m_OnReturn;
    bool m_bHanded = true;           // guarded by m_Link->m_Lock
    Phase m_Phase = Phase::kQueued;  // guarded by m_Link->m_Lock
    // The body's results from kRan, the answer's once kAnswered.
    Map m_Results;  // guarded by m_Link->m_Lock
  };

  // |ownerName| names the owner in logs.
  static std::shared_ptr<GuiOperationLink> Create(std::string ownerName, AroundHook around = {});
  GuiOperationLink(const GuiOperationLink&) = delete;
  GuiOperationLink& operator=(const GuiOperationLink&) = delete;

  // Hands |operationName| with a copy of |args| to the executor registered under
  // |executorName| without waiting for it (wait with the call's Wait/WaitResult).
  // Never null: a call the operation manager refuses (no such executor), or one
  // posted after Clear, is answered with kFailed at once (Handed() false) and none
  // of its hooks runs.
  std::shared_ptr<Call> Post(const std::string& executorName, const std::string& operationName,
                             const void* tag, Body body, ReturnHook onReturn = {},
                             const Map& args = Map());

  // Before what |tag| names goes: answers its calls not begun with kFailed (they
  // do nothing when they run) and waits at most |timeoutMs| for one running on
  // another thread (one on this thread cannot end meanwhile). True when none runs
  // any more; false (logged) on time-out, when the caller must keep |tag| alive.
  bool Cancel(const void* tag, int timeoutMs);
  // The owner goes: later calls do nothing, calls not begun are answered with
  // kFailed, and a call running on another thread is waited for (it uses what the
  // owner deletes next: logged after kSlowCallMs, then waited for to its end, as
  // the executor's waiting callers are).
  void Clear();
  bool IsLive() const;

 private:
  struct Running {
    std::thread::id thread;
    const Call* call;
  };
  // The owner handed to the executor (deletes itself after its result hook).
  class Operation;

  GuiOperationLink(std::string ownerName, AroundHook around);
  using Match = std::function<bool(const Call&)>;

  // The executor's thread: the body, then the result hook, of |call|.
  void RunBody(Call& call, Map& args, Map& results);
  void RunReturn(Call& call, Map& results);
  // The executor destroyed the call's operation unrun: answered with kFailed.
  void DropCall(Call& call);
  // Waits under |hold| until no call matching |match| runs on another thread;
  // |timeoutMs| < 0: logged after kSlowCallMs, then without limit. False on time-out.
  bool WaitRunningLocked(std::unique_lock<std::mutex>& hold, const Match& match, int timeoutMs,
                         const char* what);
  // Answers every call matching |match| that is not running: one not begun with
  // kFailed, one between its body and its result hook with the body's results
  // (its hook then does not run).
  void AnswerIdleLocked(const Match& match);
  bool IsRunningLocked(const Call* call) const;

  const std::string m_OwnerName;
  const AroundHook m_Around;
  mutable std::mutex m_Lock;
  std::condition_variable m_Changed;
  bool m_bLive = true;                           // guarded by m_Lock
  std::vector<Running> m_Running;                // guarded by m_Lock
  std::vector<std::weak_ptr<Call>> m_Calls;      // guarded by m_Lock; pruned on Post
};
