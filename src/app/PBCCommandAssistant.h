// Lets code on the main thread send a command or a job to the receiver through a
// playback-controller translator and, when asked, wait for the answer while the
// main thread's run loop keeps turning (RunLoopWaitUntil). Every answer becomes one
// integer result:
//   0    sent, and (when waited for) the answer had no "ErrorCode" or 0; also every
//        call that does not wait;
//   -10  no target, not sent, the wait was cancelled or its time passed, or the
//        answer's "ErrorCode" was 10 (the channel is being restored) or not a number;
//   else the answer's "ErrorCode".
//
// Waits: each waiting call has a completion of its own, so calls nested inside a
// wait (an event handled by the run loop that issues again) never take each other's
// answers. An answer that comes after its wait ended is dropped. CancelWait ends
// every pending wait with -10. A wait without a time limit of its own ends after
// the assistant's bound (Options::noLimitWaitSeconds, 60 s by default) with -10,
// logged.
//
// An assistant destroyed during one of its waits (its owner went inside the loop)
// ends that wait with -10; the waiting call then touches nothing of it and answers
// -10.
//
// Threading: the issuing calls and CancelWait on the main thread. Answers arrive on
// the controller's threads; the event observers of the notifying forms run there,
// and a waiting call's wait ends only after its observer has returned.
#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "app/FacadeSelectors.h"

class QVJobApple;
class QVPBCAppleTranslator;

class PBCCommandAssistant {
 public:
  static constexpr int32_t kNoAnswer = -10;

  struct Options {
    double noLimitWaitSeconds = 60.0;
  };

  PBCCommandAssistant();
  explicit PBCCommandAssistant(const Options& options);
  ~PBCCommandAssistant();
  PBCCommandAssistant(const PBCCommandAssistant&) = delete;
  PBCCommandAssistant& operator=(const PBCCommandAssistant&) = delete;

  // A command to the peer; without |wait| no return is asked for.
  int32_t IssueTo(QVPBCAppleTranslator* target, const QString& cmd, const QVariantMap& arg,
                  bool wait);
  // The same; the return also reaches |eventSelector| (answer, nothing) on the
  // delivering thread, waited for or not.
  int32_t IssueTo(QVPBCAppleTranslator* target, const QString& cmd, const QVariantMap& arg,
                  TwoObjectSelector eventSelector, bool wait);
  // A job to the peer; on 0 *newJob gets its handle, otherwise the job goes.
  int32_t IssueJobTo(QVPBCAppleTranslator* target, const QString& jobName, const QVariantMap& arg,
                     std::unique_ptr<QVJobApple>* newJob, bool wait);
  // The same with a time limit in seconds on the wait; *unanswered (when given)
  // tells whether the limit ended it (-10 then means no answer in time, not a
  // cancel, a refused send or an answer).
  int32_t IssueJobTo(QVPBCAppleTranslator* target, const QString& jobName, const QVariantMap& arg,
                     std::unique_ptr<QVJobApple>* newJob, bool wait, double timeoutSeconds,
                     bool* unanswered = nullptr);
  // Ends every pending wait with -10.
  void CancelWait();

  // The result of the call in progress or last made.
  int32_t m_WorkingResult() const { return m_State->result.load(); }
  // Waits in progress.
  size_t PendingWaits() const;

  // The result an answer dictionary carries (see above).
  static int32_t ResultOfAnswer(const QVariant& answer);

 private:
  struct Completion;
  // What a wait uses after the loop returns: shared with the waiting calls, so it
  // outlives an assistant destroyed inside the loop.
  struct State {
    std::atomic<int32_t> result{0};
    std::atomic<bool> gone{false};  // the assistant was destroyed
    std::mutex pendingLock;
    std::vector<std::shared_ptr<Completion>> pending;  // guarded by pendingLock
  };

  // Records |result| as the working result and logs a failure (arguments redacted).
  int32_t Finish(const QString& name, const QVariantMap& arg, int32_t result);
  std::shared_ptr<Completion> BeginWait();
  // Runs the loop until |completion| is done or |seconds| passed (then -10, and
  // *timedOut set when given); ends the wait and answers its result. Touches only
  // |state| and |completion|.
  static int32_t Wait(const std::shared_ptr<State>& state, const std::shared_ptr<Completion>& completion,
                      double seconds, const char* what, bool* timedOut);
  static void EndWait(State& state, const std::shared_ptr<Completion>& completion);
  // A waiting call's end: the working result and the log, unless the assistant
  // went during the wait.
  int32_t FinishWait(std::shared_ptr<State> state, const std::shared_ptr<Completion>& completion,
                     double seconds, const QString& name, const QVariantMap& arg, bool* timedOut = nullptr);
  int32_t IssueJob(QVPBCAppleTranslator* target, const QString& jobName, const QVariantMap& arg,
                   std::unique_ptr<QVJobApple>* newJob, bool wait, double seconds, bool* timedOut);

  const Options m_Options;
  const std::shared_ptr<State> m_State = std::make_shared<State>();
};
