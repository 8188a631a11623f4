/*
 * Carries a call from Post through the executor to its answer. Post wraps the call in an
 * Operation, whose hooks lead to RunBody and then RunReturn; the phase moves from kQueued over
 * kRunning and kRan to kAnswered, and Abandon, Cancel, Clear or a drop can cut that short. The
 * first answer stands. One mutex guards phases, results and the list of running calls, and one
 * condition variable wakes both those waiting for an answer and those waiting for a body or hook
 * to end.
 */
#include "player/GuiOperationLink.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "base/Logging.h"
#include "core/QVOperationDefs.h"
#include "core/QVOperationManager.h"
#include "services/QVSError.h"

namespace {

// How often a wait with a give-up test asks it.
constexpr int kGuiLinkGiveUpPollMs = 20;

// The results hold a single entry, "ErrorCode" = -1.
Map GuiLinkFailure() {
  Map results;
  results[kQVSErrorCodeKey] = QVObj(GuiOperationLink::kFailed);
  return results;
}

}  // namespace

// The owner of one call on the executor. The executor calls the result hook last,
// so the owner goes there; until then it keeps the call and the link alive.
class GuiOperationLink::Operation : public QVOperationDefs {
 public:
  explicit Operation(std::shared_ptr<Call> call) : m_Call(std::move(call)) {}

  void ExecOperation(const std::string&, Map& args, Map& results) override {
    m_Call->m_Link->RunBody(*m_Call, args, results);
  }
  void OnOperationReturn(const std::string&, Map& results) override {
    m_Call->m_Link->RunReturn(*m_Call, results);
    // Must come last: it releases this operation's share of the call, and through it of the link.
    delete this;
  }
  // The executor went with the call queued: it is answered with kFailed.
  void OnOperationDropped(const std::string&) override {
    m_Call->m_Link->DropCall(*m_Call);
    delete this;
  }

 private:
  const std::shared_ptr<Call> m_Call;
};

// ---- Call ----

GuiOperationLink::Call::Call(PassKey, std::shared_ptr<GuiOperationLink> link, std::string name,
                             const void* tag, Body body, ReturnHook onReturn)
    : m_Link(std::move(link)),
      m_Name(std::move(name)),
      m_Tag(tag),
      m_Body(std::move(body)),
      m_OnReturn(std::move(onReturn)) {}

// Callers may pass m_Results itself, so the assignment has to tolerate self-assignment.
void GuiOperationLink::Call::AnswerLocked(const Map& results) {
  m_Results = results;
  m_Phase = Phase::kAnswered;
}

void GuiOperationLink::Call::FailLocked() { AnswerLocked(GuiLinkFailure()); }

bool GuiOperationLink::Call::Handed() const {
  std::lock_guard<std::mutex> hold(m_Link->m_Lock);
  return m_bHanded;
}

// Sleeps in slices when |giveUp| is set. With a timeout of 50 ms it wakes at about 20 and 40 ms to
// ask the test, then at 50 ms for the deadline. A negative timeout counts as 0 and only checks the
// present state.
bool GuiOperationLink::Call::Wait(int timeoutMs, const std::function<bool()>& giveUp) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  std::unique_lock<std::mutex> hold(m_Link->m_Lock);
  const auto answered = [this] { return m_Phase == Phase::kAnswered; };
  while (!answered()) {
    auto until = deadline;
    if (giveUp) {
      until = std::min(deadline, std::chrono::steady_clock::now() +
                                     std::chrono::milliseconds(kGuiLinkGiveUpPollMs));
    }
    if (m_Link->m_Changed.wait_until(hold, until, answered)) return true;
    // Checked before the test is asked, so a wait that has reached its deadline ends without
    // another call to |giveUp|.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (giveUp) {
      // Asked without the lock: the test may take locks of its own.
      hold.unlock();
      const bool stop = giveUp();
      hold.lock();
      // The answer may have arrived while the lock was released; it then wins over giving up.
      if (stop) return answered();
    }
  }
  return true;
}

int32_t GuiOperationLink::Call::WaitResult(int timeoutMs) {
  if (!Wait(timeoutMs)) {
    LOG(LS_ERROR) << m_Link->m_OwnerName << ": " << m_Name << " did not end within " << timeoutMs
                  << " ms";
    Abandon();
  }
  // If the answer slipped in between the time-out and Abandon, Abandon left it alone and its real
  // code is returned here.
  return ResultCode();
}

void GuiOperationLink::Call::Abandon() {
  std::lock_guard<std::mutex> hold(m_Link->m_Lock);
  // An answer already given is never overwritten.
  if (m_Phase == Phase::kAnswered) return;
  FailLocked();
  m_Link->m_Changed.notify_all();
}

bool GuiOperationLink::Call::IsAnswered() const {
  std::lock_guard<std::mutex> hold(m_Link->m_Lock);
  return m_Phase == Phase::kAnswered;
}

int32_t GuiOperationLink::Call::ResultCode() const {
  std::lock_guard<std::mutex> hold(m_Link->m_Lock);
  if (m_Phase != Phase::kAnswered) return kFailed;
  auto it = m_Results.find(kQVSErrorCodeKey);
  // A missing or non-numeric code reads as -1, so a body that forgets to set "ErrorCode" looks
  // like a failure.
  if (it == m_Results.end() || !it->second.IsNumeric()) return kFailed;
  return it->second.ToInt32();
}

Map GuiOperationLink::Call::Results() const {
  std::lock_guard<std::mutex> hold(m_Link->m_Lock);
  return m_Phase == Phase::kAnswered ? m_Results : Map();
}

// ---- GuiOperationLink ----

std::shared_ptr<GuiOperationLink> GuiOperationLink::Create(std::string ownerName,
                                                           AroundHook around) {
  // The constructor is private, which rules out make_shared; the shared_ptr is required because
  // Post uses shared_from_this.
  return std::shared_ptr<GuiOperationLink>(
      new GuiOperationLink(std::move(ownerName), std::move(around)));
}

GuiOperationLink::GuiOperationLink(std::string ownerName, AroundHook around)
    : m_OwnerName(std::move(ownerName)), m_Around(std::move(around)) {}

bool GuiOperationLink::IsLive() const {
  std::lock_guard<std::mutex> hold(m_Lock);
  return m_bLive;
}

std::shared_ptr<GuiOperationLink::Call> GuiOperationLink::Post(const std::string& executorName,
                                                              const std::string& operationName,
                                                              const void* tag, Body body,
                                                              ReturnHook onReturn,
                                                              const Map& args) {
  // The call holds the link strongly while the link lists it weakly, so the two do not keep each
  // other alive.
  auto call = std::make_shared<Call>(PassKey(), shared_from_this(), operationName, tag,
                                     std::move(body), std::move(onReturn));
  {
    std::lock_guard<std::mutex> hold(m_Lock);
    // Tested under the same lock that lists the call: either Clear finds the call in m_Calls, or
    // Post finds the link no longer live.
    if (!m_bLive) {
      call->m_bHanded = false;
      call->FailLocked();
      return call;
    }
    std::erase_if(m_Calls, [](const std::weak_ptr<Call>& c) { return c.expired(); });
    m_Calls.push_back(call);
  }
  // Created after the lock is released, because RunBody, RunReturn and DropCall take it
  // themselves. Once the executor accepts the operation, this pointer must not be used again: the
  // operation may already have deleted itself.
  auto* operation = new Operation(call);
  // The executor waits for nothing: the caller waits on the call, with a bound.
  if (!DefaultOperationManager()->ExecOperation(executorName, operation, operationName, args,
                                                false)) {
    delete operation;
    LOG(LS_ERROR) << m_OwnerName << ": no executor " << executorName << " for " << operationName;
    std::lock_guard<std::mutex> hold(m_Lock);
    call->m_bHanded = false;
    // A Clear or Cancel in between may have answered the call already.
    if (call->m_Phase == Call::Phase::kQueued) call->FailLocked();
    m_Changed.notify_all();
  }
  return call;
}

void GuiOperationLink::RunBody(Call& call, Map& args, Map& results) {
  {
    std::lock_guard<std::mutex> hold(m_Lock);
    // A call cancelled or abandoned while queued ends here without touching its body, whose
    // captures may be gone.
    if (!m_bLive || call.m_Phase != Call::Phase::kQueued) {
      results[kQVSErrorCodeKey] = QVObj(kFailed);
      return;
    }
    call.m_Phase = Call::Phase::kRunning;
    // The raw pointer stays valid because the operation owns the call until after its result hook.
    // From here on Clear and Cancel wait for this call if they are on another thread.
    m_Running.push_back({std::this_thread::get_id(), &call});
  }
  // Captures locals by reference, so the around hook must not keep |run| beyond its own return.
  const std::function<void()> run = [&] {
    if (call.m_Body) call.m_Body(args, results);
  };
  if (m_Around) {
    m_Around(run);
  } else {
    run();
  }
  std::lock_guard<std::mutex> hold(m_Lock);
  auto it = std::find_if(m_Running.begin(), m_Running.end(),
                         [&](const Running& r) { return r.call == &call; });
  if (it != m_Running.end()) m_Running.erase(it);
  // Abandoned meanwhile: the answer stands and these results are dropped.
  if (call.m_Phase == Call::Phase::kRunning) {
    call.m_Phase = Call::Phase::kRan;
    call.m_Results = results;
  }
  // Needed even without an answer: WaitRunningLocked waits for the m_Running entry to go.
  m_Changed.notify_all();
}

void GuiOperationLink::DropCall(Call& call) {
  std::lock_guard<std::mutex> hold(m_Lock);
  // A call abandoned or cancelled before the drop keeps its answer.
  if (call.m_Phase == Call::Phase::kAnswered) return;
  call.FailLocked();
  m_Changed.notify_all();
}

void GuiOperationLink::RunReturn(Call& call, Map& results) {
  {
    std::lock_guard<std::mutex> hold(m_Lock);
    if (call.m_Phase == Call::Phase::kAnswered) return;
    // Reached when Clear ran from the body itself, or when this thread took the lock before the
    // waiting Clear woke. The body's results still become the answer, but the hook is skipped
    // because its captures may be going away.
    if (!m_bLive) {
      if (call.m_Phase == Call::Phase::kRan) {
        call.AnswerLocked(call.m_Results);
      } else {
        call.FailLocked();
      }
      m_Changed.notify_all();
      return;
    }
    // Results produced elsewhere (no body ran) are answered as they come.
    call.m_Phase = Call::Phase::kRan;
    // Counted in a second time, so Clear and Cancel wait for the hook as they do for the body.
    m_Running.push_back({std::this_thread::get_id(), &call});
  }
  if (call.m_OnReturn) call.m_OnReturn(results);
  std::lock_guard<std::mutex> hold(m_Lock);
  auto it = std::find_if(m_Running.begin(), m_Running.end(),
                         [&](const Running& r) { return r.call == &call; });
  if (it != m_Running.end()) m_Running.erase(it);
  // Answered only after the hook has ended, so a waiter woken by this answer sees the hook's
  // effects. An Abandon during the hook keeps its kFailed.
  if (call.m_Phase != Call::Phase::kAnswered) call.AnswerLocked(results);
  m_Changed.notify_all();
}

bool GuiOperationLink::IsRunningLocked(const Call* call) const {
  return std::any_of(m_Running.begin(), m_Running.end(),
                     [&](const Running& r) { return r.call == call; });
}

void GuiOperationLink::AnswerIdleLocked(const Match& match) {
  for (const std::weak_ptr<Call>& weak : m_Calls) {
    std::shared_ptr<Call> call = weak.lock();
    // Running calls are skipped: RunBody or RunReturn settles their phase when they end.
    if (!call || !match(*call) || IsRunningLocked(call.get())) continue;
    if (call->m_Phase == Call::Phase::kQueued) {
      call->FailLocked();
    } else if (call->m_Phase == Call::Phase::kRan) {
      call->AnswerLocked(call->m_Results);
    }
  }
  m_Changed.notify_all();
}

// The lock is released while waiting, so phases and m_Running may have changed on return.
bool GuiOperationLink::WaitRunningLocked(std::unique_lock<std::mutex>& hold, const Match& match,
                                         int timeoutMs, const char* what) {
  const std::thread::id self = std::this_thread::get_id();
  const auto ended = [&] {
    return std::none_of(m_Running.begin(), m_Running.end(), [&](const Running& r) {
      // A call on this very thread cannot end before this function returns; waiting for it would
      // deadlock.
      return r.thread != self && match(*r.call);
    });
  };
  if (ended()) return true;
  LOG(LS_INFO) << m_OwnerName << ": waits for " << what << " on the executor";
  // Clear passes -1: it waits 10000 ms, logs a warning, then waits without limit. Cancel with 500
  // waits 500 ms and reports false if the call still runs.
  const int firstMs = timeoutMs < 0 ? kSlowCallMs : timeoutMs;
  if (m_Changed.wait_for(hold, std::chrono::milliseconds(firstMs), ended)) return true;
  if (timeoutMs >= 0) {
    LOG(LS_ERROR) << m_OwnerName << ": " << what << " on the executor did not end within "
                  << timeoutMs << " ms";
    return false;
  }
  LOG(LS_WARNING) << m_OwnerName << ": " << what << " on the executor still runs; "
                  << "the owner waits for it before it goes";
  m_Changed.wait(hold, ended);
  return true;
}

// Matches by pointer value, so a null |tag| selects the calls posted with a null tag.
bool GuiOperationLink::Cancel(const void* tag, int timeoutMs) {
  const Match match = [tag](const Call& call) { return call.m_Tag == tag; };
  std::unique_lock<std::mutex> hold(m_Lock);
  AnswerIdleLocked(match);
  // Clamped to 0 because a negative value would select the unlimited wait.
  const bool ended = WaitRunningLocked(hold, match, std::max(timeoutMs, 0), "a call for the item");
  // A body that ended meanwhile does not go on to its result hook.
  AnswerIdleLocked(match);
  return ended;
}

void GuiOperationLink::Clear() {
  const Match all = [](const Call&) { return true; };
  std::unique_lock<std::mutex> hold(m_Lock);
  // Set before the idle calls are answered, so that no new call is listed and no queued body
  // starts during the wait below.
  m_bLive = false;
  AnswerIdleLocked(all);
  WaitRunningLocked(hold, all, -1, "a call");
  // Settles the calls whose body ended during the wait with that body's results; their return
  // hooks no longer run.
  AnswerIdleLocked(all);
}
