// The command assistant over the fake controller: the "ErrorCode" table, no target,
// a refused send, cancelling, time limits (the job then goes), a job not waited for,
// nested waits with their own answers, late answers dropped, the notifying forms.
#include "app/PBCCommandAssistant.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "AppTestFixtures.h"
#include "app/GuiThread.h"
#include "base/Logging.h"
#include "services/QVJobApple.h"
#include "support/kit/LogCapture.h"

namespace assistant_test {

using apptest::FakeControllerScript;
using apptest::FakePlaybackController;
using qvtest::kLongWaitMs;

// Goes into answerDelayMs in place of a real delay: the answer stays with the controller, counted
// by Held(), until ReleaseAnswers() lets it out.
constexpr int kHold = -1;
// Also for answerDelayMs: no answer comes at all, so a call that waits can end only by a time
// limit.
constexpr int kNever = -2;

class PBCCommandAssistantTest : public apptest::FakeLoginTest {};

// One row of the table; result is what both IssueTo and IssueJobTo must return for that code.
struct ErrorCodeCase {
  const char* label;
  QVObj code;  // nil: no "ErrorCode" at all
  int32_t result;
};

class AssistantErrorCodeTest : public apptest::FakeLoginTest,
                               public ::testing::WithParamInterface<ErrorCodeCase> {};

TEST_P(AssistantErrorCodeTest, TheAnswersErrorCodeIsTheResult) {
  FakeControllerScript script;
  // For nil the key is left out altogether, which tests a missing "ErrorCode" rather than one
  // holding nil.
  if (GetParam().code.GetType() != OT_NIL) script.answer["ErrorCode"] = GetParam().code;
  script.answerDelayMs = 20;
  Connect(script);
  PBCCommandAssistant assistant;
  EXPECT_EQ(assistant.IssueTo(pbc_.get(), "GetVolume", QVariantMap(), true), GetParam().result);
  EXPECT_EQ(assistant.m_WorkingResult(), GetParam().result);
  std::unique_ptr<QVJobApple> job;
  bool unanswered = true;
  // The limit is in seconds and the answer delay in milliseconds, so the answer comes long before
  // the limit. unanswered starts true, so the call itself has to clear it.
  EXPECT_EQ(assistant.IssueJobTo(pbc_.get(), "KZ_CMD_Transfer", QVariantMap(), &job, true, 20, &unanswered),
            GetParam().result);
  // A job is handed out only with result 0: code 3 was answered too, yet leaves the pointer null.
  EXPECT_EQ(job != nullptr, GetParam().result == 0);
  EXPECT_FALSE(unanswered) << "answered, even with -10";
  EXPECT_EQ(assistant.PendingWaits(), 0u);
}

// A missing code counts as success, 3 and -1 pass through unchanged, and both 10 and a text value
// become -10. A result of -10 can therefore also come from an answered call, which is why
// unanswered is reported separately.
INSTANTIATE_TEST_SUITE_P(Table, AssistantErrorCodeTest,
                         ::testing::Values(ErrorCodeCase{"absent", QVObj(), 0},
                                           ErrorCodeCase{"three", QVObj(int32_t(3)), 3},
                                           ErrorCodeCase{"ten", QVObj(int32_t(10)), -10},
                                           ErrorCodeCase{"minus_one", QVObj(int32_t(-1)), -1},
                                           ErrorCodeCase{"text", QVObj("x"), -10}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(PBCCommandAssistantTest, NoTargetOrARefusedSendIsMinusTen) {
  PBCCommandAssistant assistant;
  EXPECT_EQ(assistant.IssueTo(nullptr, "GetVolume", QVariantMap(), true), -10);
  std::unique_ptr<QVJobApple> job;
  EXPECT_EQ(assistant.IssueJobTo(nullptr, "KZ_CMD_Transfer", QVariantMap(), &job, true), -10);
  FakeControllerScript script;
  script.acceptCommands = false;
  script.acceptJobs = false;
  Connect(script);
  EXPECT_EQ(assistant.IssueTo(pbc_.get(), "GetVolume", QVariantMap(), true), -10);
  // A refused send shows even without waiting; an accepted one would return 0 here.
  EXPECT_EQ(assistant.IssueTo(pbc_.get(), "GetVolume", QVariantMap(), false), -10);
  EXPECT_EQ(assistant.IssueJobTo(pbc_.get(), "KZ_CMD_Transfer", QVariantMap(), &job, true), -10);
  EXPECT_EQ(job, nullptr);
}

TEST_F(PBCCommandAssistantTest, AFailedCommandIsLoggedWithItsPasswordsRedacted) {
  FakeControllerScript script;
  script.answer["ErrorCode"] = QVObj(int32_t(-1));
  Connect(script);
  // The capture must exist before the call is issued. LS_SENSITIVE is the lowest talk_base
  // severity, so a password logged at any level would be caught.
  qvtest::LogCapture log(talk_base::LS_SENSITIVE, /*quiet=*/true);
  PBCCommandAssistant assistant;
  const QVariantMap arg{{"OldPassword", "old-pw-31"}, {"NewPassword", "new-pw-41"},
                        {"Password", "new-pw-41"}};
  EXPECT_EQ(assistant.IssueTo(pbc_.get(), "SetAdminPassword", arg, true), -1);
  // Shows that the failure was logged at all; with an empty log the two checks below would pass
  // without proving anything.
  EXPECT_TRUE(log.Contains("SetAdminPassword"));
  EXPECT_FALSE(log.Contains("old-pw-31"));
  EXPECT_FALSE(log.Contains("new-pw-41"));
}

TEST_F(PBCCommandAssistantTest, CancelWaitEndsTheWaitWithMinusTen) {
  FakeControllerScript script;
  script.answerDelayMs = kHold;
  Connect(script);
  PBCCommandAssistant assistant;
  // Runs on the main thread inside the wait, as a window's cancel button would.
  GuiThread::Post([&assistant] { assistant.CancelWait(); });
  qvtest::Stopwatch watch;
  EXPECT_EQ(assistant.IssueTo(pbc_.get(), "GetVolume", QVariantMap(), true), -10);
  // Ending well before the long wait shows that the cancel ended the call and not a time limit.
  EXPECT_LT(watch.ElapsedMs(), kLongWaitMs);
  // A cancel is no time limit passed.
  GuiThread::Post([&assistant] { assistant.CancelWait(); });
  std::unique_ptr<QVJobApple> job;
  // Starts true, so the check below fails unless the cancelled call writes false.
  bool unanswered = true;
  EXPECT_EQ(assistant.IssueJobTo(pbc_.get(), "KZ_CMD_Transfer", QVariantMap(), &job, true, qvtest::kLongWaitSeconds,
                                 &unanswered),
            -10);
  EXPECT_FALSE(unanswered);
}

TEST_F(PBCCommandAssistantTest, ATimedOutJobIsMinusTenAndItsJobGoes) {
  FakeControllerScript script;
  script.answerDelayMs = kNever;
  Connect(script);
  PBCCommandAssistant::Options options;
  // Bounds the waits that are issued without a limit of their own: 0.3 gives the floor of 300 ms
  // checked below.
  options.noLimitWaitSeconds = 0.3;
  PBCCommandAssistant assistant(options);
  std::unique_ptr<QVJobApple> job;
  qvtest::Stopwatch watch;
  EXPECT_EQ(assistant.IssueJobTo(pbc_.get(), "KZ_CMD_Transfer", QVariantMap(), &job, true), -10);
  EXPECT_GE(watch.ElapsedMs(), 300);
  EXPECT_EQ(job, nullptr);
  // The null handle alone would not show that the job was destroyed; the controller's own count
  // does.
  EXPECT_EQ(FakePlaybackController::LiveJobs(), 0);
  // A command without a limit of its own ends at the assistant's bound as well.
  EXPECT_EQ(assistant.IssueTo(pbc_.get(), "GetVolume", QVariantMap(), true), -10);
  // A limit of its own, in fractions of a second, says that it ended the wait.
  bool unanswered = false;
  // A fresh stopwatch, since the first one has already run through two waits.
  qvtest::Stopwatch limited;
  // 0.2 is below the assistant's 0.3, so the call's own limit ends the wait. The 200 ms floor
  // would catch a fraction cut down to zero.
  EXPECT_EQ(assistant.IssueJobTo(pbc_.get(), "KZ_CMD_Transfer", QVariantMap(), &job, true, 0.2, &unanswered), -10);
  EXPECT_GE(limited.ElapsedMs(), 200);
  EXPECT_TRUE(unanswered);
  EXPECT_EQ(job, nullptr);
}

TEST_F(PBCCommandAssistantTest, AJobNotWaitedForIsZeroWithItsHandle) {
  FakeControllerScript script;
  script.answerDelayMs = kNever;
  Connect(script);
  PBCCommandAssistant assistant;
  std::unique_ptr<QVJobApple> job;
  // Here 0 means only that the job was sent; the answer never comes and the call does not wait for
  // it.
  EXPECT_EQ(assistant.IssueJobTo(pbc_.get(), "KZ_CMD_Transfer", QVariantMap(), &job, false), 0);
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(FakePlaybackController::LiveJobs(), 1);
  EXPECT_FALSE(controller_->IssuedCalls().back().withHandler);
  // The caller owns the job through this handle, and letting it go takes the live count from 1 to
  // 0.
  job.reset();
  EXPECT_EQ(FakePlaybackController::LiveJobs(), 0);
  EXPECT_EQ(assistant.IssueTo(pbc_.get(), "GetVolume", QVariantMap(), false), 0);
  EXPECT_FALSE(controller_->IssuedCalls().back().withHandler);
}

TEST_F(PBCCommandAssistantTest, NestedWaitsEachGetTheirOwnAnswer) {
  FakeControllerScript script;
  script.answerDelayMs = kHold;
  script.answersByName["Outer"]["ErrorCode"] = QVObj(int32_t(3));
  script.answersByName["Inner"]["ErrorCode"] = QVObj(int32_t(4));
  Connect(script);
  PBCCommandAssistant assistant;
  int32_t inner = 0;
  // Inside the outer wait the main thread issues again and waits too; both answers
  // come while the inner one waits.
  GuiThread::Post([&] {
    // A separate thread is needed because the main thread is blocked in the inner wait. It
    // releases only once both answers are held, so Outer's answer arrives while Inner is still
    // waiting and must be kept for the outer call.
    std::thread releaser([this] {
      if (qvtest::WaitUntil([this] { return controller_->Held() == 2; })) {
        controller_->ReleaseAnswers();
      }
    });
    inner = assistant.IssueTo(pbc_.get(), "Inner", QVariantMap(), true);
    // Destroying a thread that is still joinable would terminate the program.
    releaser.join();
  });
  // The posted task runs inside this wait: Inner returns 4 first, then this call returns 3.
  // Mixed-up answers would swap or repeat the numbers.
  EXPECT_EQ(assistant.IssueTo(pbc_.get(), "Outer", QVariantMap(), true), 3);
  EXPECT_EQ(inner, 4);
}

TEST_F(PBCCommandAssistantTest, AnAnswerAfterACancelledWaitIsDropped) {
  FakeControllerScript script;
  script.answerDelayMs = kHold;
  script.answer["ErrorCode"] = QVObj(int32_t(7));
  Connect(script);
  PBCCommandAssistant assistant;
  GuiThread::Post([&assistant] { assistant.CancelWait(); });
  EXPECT_EQ(assistant.IssueTo(pbc_.get(), "First", QVariantMap(), true), -10);
  // The late answer comes; the next call waits for its own.
  controller_->ReleaseAnswers();
  // Waits until the late answer has really been delivered; otherwise the next check could pass
  // merely because it ran too early.
  ASSERT_TRUE(controller_->WaitAnswered(1, kLongWaitMs));
  // Still the cancelled call's result: the late 7 did not overwrite it.
  EXPECT_EQ(assistant.m_WorkingResult(), -10);
  script.answerDelayMs = 50;
  script.answer["ErrorCode"] = QVObj(int32_t(5));
  controller_->SetScript(script);
  // 5 is this call's own code; 7 would mean that the stale answer had ended the wait, and -10 that
  // the earlier cancel still held.
  EXPECT_EQ(assistant.IssueTo(pbc_.get(), "Second", QVariantMap(), true), 5);
}

// The assistant's owner goes inside the wait (an event the loop handles destroys
// it): each form of waiting call answers -10 and touches nothing of the assistant
// afterwards.
TEST_F(PBCCommandAssistantTest, AnAssistantDestroyedInsideItsWaitEndsItWithMinusTen) {
  FakeControllerScript script;
  script.answerDelayMs = kHold;
  Connect(script);
  enum Form { kCommand, kNotifying, kJob };
  for (Form form : {kCommand, kNotifying, kJob}) {
    SCOPED_TRACE(static_cast<int>(form));
    auto owned = std::make_unique<PBCCommandAssistant>();
    // The posted task empties owned during the call, so the call is made through a plain pointer,
    // which must not be used once it returns.
    PBCCommandAssistant* assistant = owned.get();
    GuiThread::Post([&owned] { owned.reset(); });
    std::unique_ptr<QVJobApple> job;
    // Starts at 0, so -10 can come only from the call.
    int32_t result = 0;
    switch (form) {
      case kCommand:
        result = assistant->IssueTo(pbc_.get(), "GetVolume", QVariantMap(), true);
        break;
      case kNotifying:
        result = assistant->IssueTo(
            pbc_.get(), "GetVolume", QVariantMap(),
            [](const QVariant&, QVariant&) { ADD_FAILURE() << "an answer after the wait ended"; }, true);
        break;
      case kJob:
        result = assistant->IssueJobTo(pbc_.get(), "KZ_CMD_Transfer", QVariantMap(), &job, true);
        break;
    }
    EXPECT_EQ(result, -10);
    // Confirms that the assistant was destroyed while the call was still running.
    EXPECT_EQ(owned, nullptr);
    EXPECT_EQ(job, nullptr);
    // The held answer comes later and reaches nobody.
    controller_->ReleaseAnswers();
    // Also empties the controller, so the next form starts with no held answer from this one.
    ASSERT_TRUE(qvtest::WaitUntil([this] { return controller_->Held() == 0; }));
  }
}

TEST_F(PBCCommandAssistantTest, TheNotifyingFormsCallTheObserverWithTheAnswer) {
  FakeControllerScript script;
  script.answer["ErrorCode"] = QVObj(int32_t(-1));
  script.answer["Volume"] = QVObj(int32_t(9));
  script.answerDelayMs = 20;
  Connect(script);
  PBCCommandAssistant assistant;
  // Atomic, so the counts hold whichever thread calls the observer.
  std::atomic<int> calls{0};
  std::atomic<bool> returned{false};
  // The int32 9 of the script arrives as a qlonglong inside the answer's map, and the second
  // argument arrives invalid.
  auto observer = [&](const QVariant& answer, QVariant& second) {
    EXPECT_EQ(answer.toMap().value("Volume"), QVariant(qlonglong(9)));
    EXPECT_FALSE(second.isValid());
    EXPECT_FALSE(returned.load()) << "the wait ended before the observer returned";
    calls.fetch_add(1);
  };
  // The observer is called although the code is -1, and the waiting form returns that code only
  // after the observer has finished.
  EXPECT_EQ(assistant.IssueTo(pbc_.get(), "GetVolume", QVariantMap(), observer, true), -1);
  returned = true;
  EXPECT_EQ(calls.load(), 1);
  // Without waiting, the observer may run after the call has returned, so the flag is cleared to
  // keep its check from failing.
  returned = false;
  EXPECT_EQ(assistant.IssueTo(pbc_.get(), "GetVolume", QVariantMap(), observer, false), 0);
  // The observer holds references to this test's locals, so the test must not end before the
  // second call has come.
  EXPECT_TRUE(qvtest::WaitUntil([&] { return calls.load() == 2; }));
}

}  // namespace assistant_test
