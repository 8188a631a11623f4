/*
 * Sends commands and jobs through a translator and reduces each answer to one integer. A waiting
 * call puts its completion into the shared state before sending, so that an immediate answer or a
 * cancel finds it; the return selector finishes the completion, and Wait turns the run loop until
 * then or until the time is up. State and completions are held by shared pointers, because an
 * answer may come after its call returned and the loop may destroy the assistant. Each issuing
 * call ends in Finish, unless the assistant went during the wait.
 */
#include "app/PBCCommandAssistant.h"

#include <QByteArray>

#include <algorithm>
#include <string>
#include <utility>

#include "app/OneShotResult.h"
#include "app/QVCallbackInfo.h"
#include "app/QVObjConversion.h"
#include "app/QVPBCAppleTranslator.h"
#include "base/Logging.h"
#include "core/RunLoopWaitUntil.h"
#include "services/QVJobApple.h"

namespace {

constexpr char kErrorCodeKey[] = "ErrorCode";
// The receiver's "channel is being restored".
constexpr int32_t kChannelRestoring = 10;

std::string AssistantText(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  return std::string(utf8.constData(), static_cast<size_t>(utf8.size()));
}

}  // namespace

// One waiting call's end: the first answer, a cancel or the time limit sets it.
struct PBCCommandAssistant::Completion : OneShotResult {};

PBCCommandAssistant::PBCCommandAssistant() : PBCCommandAssistant(Options()) {}

PBCCommandAssistant::PBCCommandAssistant(const Options& options) : m_Options(options) {}

PBCCommandAssistant::~PBCCommandAssistant() {
  // A wait interrupted here resumes only after the run loop returns on this same thread, so gone
  // is already set when FinishWait checks it.
  CancelWait();
  m_State->gone = true;
}

int32_t PBCCommandAssistant::ResultOfAnswer(const QVariant& answer) {
  // An invalid answer converts to an empty map and so counts as success, 0. An ErrorCode of 7 is
  // passed on as 7, while 10 becomes -10, which callers cannot tell from no answer.
  const QVariantMap dictionary = answer.toMap();
  auto it = dictionary.constFind(QLatin1String(kErrorCodeKey));
  if (it == dictionary.constEnd()) return 0;
  int32_t code = 0;
  if (!FacadeIntValue(it.value(), &code)) {
    LOG(LS_WARNING) << "PBCCommandAssistant: an ErrorCode that is not a number ("
                    << it.value().typeName() << ")";
    return kNoAnswer;
  }
  return code == kChannelRestoring ? kNoAnswer : code;
}

int32_t PBCCommandAssistant::Finish(const QString& name, const QVariantMap& arg, int32_t result) {
  m_State->result = result;
  // Arguments may carry passwords: only their redacted text is logged.
  if (result != 0) {
    LOG(LS_INFO) << "PBCCommandAssistant: " << AssistantText(name) << " "
                 << FacadeLogText(arg).toStdString() << " answered " << result;
  }
  return result;
}

std::shared_ptr<PBCCommandAssistant::Completion> PBCCommandAssistant::BeginWait() {
  auto completion = std::make_shared<Completion>();
  std::lock_guard<std::mutex> lock(m_State->pendingLock);
  m_State->pending.push_back(completion);
  return completion;
}

// Static and given the state, because the assistant may no longer exist. It removes by pointer
// identity, so the completions of outer or nested waits stay in the list.
void PBCCommandAssistant::EndWait(State& state, const std::shared_ptr<Completion>& completion) {
  std::lock_guard<std::mutex> lock(state.pendingLock);
  state.pending.erase(std::remove(state.pending.begin(), state.pending.end(), completion), state.pending.end());
}

int32_t PBCCommandAssistant::Wait(const std::shared_ptr<State>& state,
                                  const std::shared_ptr<Completion>& completion, double seconds,
                                  const char* what, bool* timedOut) {
  // Finish decides the race with a late answer. If an answer of 7 lands after the loop gave up but
  // before this Finish, Finish returns false, nothing is logged as timed out and 7 is the result.
  // A cancel has already finished the completion, so it does not count as a timeout either.
  if (!RunLoopWaitUntil(false, [completion] { return completion->IsDone(); }, seconds) &&
      completion->Finish(kNoAnswer)) {
    if (RunLoopExitBegun()) {
      LOG(LS_INFO) << "PBCCommandAssistant: the Exit ended the wait for " << what;
    } else {
      LOG(LS_WARNING) << "PBCCommandAssistant: no answer to " << what << " within " << seconds << " s";
    }
    if (timedOut != nullptr) *timedOut = true;
  }
  EndWait(*state, completion);
  return completion->Result();
}

// The state is taken by value: a reference to m_State would dangle once the assistant is destroyed
// inside the loop.
int32_t PBCCommandAssistant::FinishWait(std::shared_ptr<State> state,
                                        const std::shared_ptr<Completion>& completion, double seconds,
                                        const QString& name, const QVariantMap& arg, bool* timedOut) {
  const std::string what = AssistantText(name);
  const int32_t result = Wait(state, completion, seconds, what.c_str(), timedOut);
  // Destroyed inside the loop: |this| is gone, so is everything but |state|.
  if (state->gone) return kNoAnswer;
  return Finish(name, arg, result);
}

// Works on a copy of the list, so pendingLock is not held while completions are finished. The
// entries stay listed until their own waits resume and call EndWait, so PendingWaits does not drop
// at once. A completion that already has an answer keeps it.
void PBCCommandAssistant::CancelWait() {
  std::vector<std::shared_ptr<Completion>> pending;
  {
    std::lock_guard<std::mutex> lock(m_State->pendingLock);
    pending = m_State->pending;
  }
  for (const auto& completion : pending) completion->Finish(kNoAnswer);
  m_State->result = kNoAnswer;
}

size_t PBCCommandAssistant::PendingWaits() const {
  std::lock_guard<std::mutex> lock(m_State->pendingLock);
  return m_State->pending.size();
}

int32_t PBCCommandAssistant::IssueTo(QVPBCAppleTranslator* target, const QString& cmd,
                                     const QVariantMap& arg, bool wait) {
  if (target == nullptr) return Finish(cmd, arg, kNoAnswer);
  m_State->result = 0;
  std::shared_ptr<Completion> completion = wait ? BeginWait() : nullptr;
  // Stays empty without a wait. Otherwise it captures the completion and not the assistant, since
  // the answer may outlive both the call and the assistant.
  TwoObjectSelector onReturn;
  if (completion != nullptr) {
    onReturn = [completion](const QVariant& answer, QVariant&) {
      completion->Finish(ResultOfAnswer(answer));
    };
  }
  if (!target->IssueCommand2Peer(cmd, arg, std::move(onReturn))) {
    // After a refused send nobody else would take the completion out of the pending list.
    if (completion != nullptr) EndWait(*m_State, completion);
    return Finish(cmd, arg, kNoAnswer);
  }
  // Here 0 means only that the command was sent; a later error reaches no one through the result.
  if (completion == nullptr) return Finish(cmd, arg, 0);
  return FinishWait(m_State, completion, m_Options.noLimitWaitSeconds, cmd, arg);
}

int32_t PBCCommandAssistant::IssueTo(QVPBCAppleTranslator* target, const QString& cmd,
                                     const QVariantMap& arg, TwoObjectSelector eventSelector,
                                     bool wait) {
  if (target == nullptr) return Finish(cmd, arg, kNoAnswer);
  m_State->result = 0;
  std::shared_ptr<Completion> completion = wait ? BeginWait() : nullptr;
  // The observer travels as user data and comes back with the return, so it is notified even when
  // the call does not wait.
  const QVariant info =
      QVariant::fromValue(std::make_shared<QVCallbackInfo>(std::move(eventSelector)));
  TwoObjectSelector onReturn = [completion](const QVariant& answer, QVariant& userData) {
    const auto callback = userData.value<std::shared_ptr<QVCallbackInfo>>();
    // A waited answer that comes after its wait ended reaches nobody.
    if (completion != nullptr && completion->IsDone()) return;
    if (callback != nullptr && callback->Selector()) {
      QVariant none;
      callback->Selector()(answer, none);
    }
    // Finished last, so an answer ends the wait only after the observer has handled it.
    if (completion != nullptr) completion->Finish(ResultOfAnswer(answer));
  };
  if (!target->IssueCommand2Peer(cmd, arg, std::move(onReturn), info)) {
    if (completion != nullptr) EndWait(*m_State, completion);
    return Finish(cmd, arg, kNoAnswer);
  }
  if (completion == nullptr) return Finish(cmd, arg, 0);
  return FinishWait(m_State, completion, m_Options.noLimitWaitSeconds, cmd, arg);
}

int32_t PBCCommandAssistant::IssueJobTo(QVPBCAppleTranslator* target, const QString& jobName,
                                        const QVariantMap& arg,
                                        std::unique_ptr<QVJobApple>* newJob, bool wait) {
  // With no timedOut pointer, a wait that ran out looks like any other -10 to the caller.
  return IssueJob(target, jobName, arg, newJob, wait, m_Options.noLimitWaitSeconds, nullptr);
}

int32_t PBCCommandAssistant::IssueJobTo(QVPBCAppleTranslator* target, const QString& jobName,
                                        const QVariantMap& arg,
                                        std::unique_ptr<QVJobApple>* newJob, bool wait,
                                        double timeoutSeconds, bool* unanswered) {
  return IssueJob(target, jobName, arg, newJob, wait, timeoutSeconds, unanswered);
}

int32_t PBCCommandAssistant::IssueJob(QVPBCAppleTranslator* target, const QString& jobName,
                                      const QVariantMap& arg, std::unique_ptr<QVJobApple>* newJob,
                                      bool wait, double seconds, bool* timedOut) {
  // Cleared before the early returns, so a missing target or a refused send is not reported as a
  // timeout.
  if (timedOut != nullptr) *timedOut = false;
  if (target == nullptr) return Finish(jobName, arg, kNoAnswer);
  m_State->result = 0;
  std::shared_ptr<Completion> completion = wait ? BeginWait() : nullptr;
  TwoObjectSelector onEvent;
  if (completion != nullptr) {
    // The job's first event settles the result; later events find the completion done and change
    // nothing.
    onEvent = [completion](const QVariant& answer, QVariant&) {
      completion->Finish(ResultOfAnswer(answer));
    };
  }
  std::unique_ptr<QVJobApple> job = target->IssueJob2Peer(jobName, arg, std::move(onEvent));
  if (job == nullptr) {
    if (completion != nullptr) EndWait(*m_State, completion);
    return Finish(jobName, arg, kNoAnswer);
  }
  if (completion == nullptr) {
    // Without newJob the handle is destroyed on return, although the result is 0.
    if (newJob != nullptr) *newJob = std::move(job);
    return Finish(jobName, arg, 0);
  }
  const int32_t result = FinishWait(m_State, completion, seconds, jobName, arg, timedOut);
  // The job goes with its handle unless it answered 0 (never 0 once the assistant
  // went during the wait).
  if (result == 0 && newJob != nullptr) *newJob = std::move(job);
  return result;
}
