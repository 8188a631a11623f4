/*
 * Checks how a manager hands a named operation to the executor registered under a given name, with
 * small executors that run it at once, hold it, or call back into the manager. The manager answers
 * true when exactly one registration exists for the name and false for none or several. An
 * accepted call wraps owner, name and arguments in an operation that the executor must delete.
 * Running that operation calls the owner's body, then its return hook with the results the body
 * filled in.
 */
#include "core/QVOperationManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/QVOperation.h"
#include "core/QVOperationDefs.h"
#include "core/QVOperationExecutor.h"

namespace {

// Runs each operation at once on the calling thread, then deletes it.
class InlineExecutor : public QVOperationExecutor {
 public:
  void ExecOperation(QVOperation* operation, bool wait) override {
    waits.push_back(wait);
    operation->ExecOperation();
    delete operation;
  }
  std::vector<bool> waits;
};

// Keeps the operation to run it later.
class HoldingExecutor : public QVOperationExecutor {
 public:
  // The executor owns what it was handed, so a held operation is freed here, after the test has
  // run it as often as it likes.
  ~HoldingExecutor() override { delete held; }
  void ExecOperation(QVOperation* operation, bool wait) override { held = operation; }
  QVOperation* held = nullptr;
};

// Logs both halves of an operation separately, so a test can tell a full run from one that reaches
// only the return hook.
class RecordingOwner : public QVOperationDefs {
 public:
  void ExecOperation(const std::string& name, Map& args, Map& results) override {
    body_calls.push_back(name);
    results_at_start = results.size();
    args_seen = args;
    results["Echo"] = args["Input"];
    results["Done"] = true;
  }
  void OnOperationReturn(const std::string& name, Map& results) override {
    return_calls.push_back(name);
    returned = results;
  }
  std::vector<std::string> body_calls, return_calls;
  // Starts at a value no test produces, so reading 0 later proves that the body ran and saw an
  // empty map.
  size_t results_at_start = 99;
  Map args_seen, returned;
};

TEST(QVOperationManagerTest, NoExecutorRunsNothing) {
  QVOperationManager manager;
  RecordingOwner owner;
  // The refusal comes back at once even with wait set, as no operation will ever finish.
  EXPECT_FALSE(manager.ExecOperation("GUIThreadExecutor", &owner, "FeatureInit", Map{}, true));
  EXPECT_TRUE(owner.body_calls.empty());
  EXPECT_TRUE(owner.return_calls.empty());
}

TEST(QVOperationManagerTest, OneExecutorRunsTwoDoNot) {
  QVOperationManager manager;
  InlineExecutor executor, other;
  RecordingOwner owner;
  EXPECT_TRUE(manager.RegisterExecutor("GUIThreadExecutor", &executor));
  // A repeated registration is accepted and counts as a second entry, which makes the name
  // ambiguous for the next call.
  EXPECT_TRUE(manager.RegisterExecutor("GUIThreadExecutor", &executor));
  EXPECT_FALSE(manager.ExecOperation("GUIThreadExecutor", &owner, "FeatureStart", Map{}, false));
  EXPECT_TRUE(owner.body_calls.empty());

  // Removes one entry of the two; if it dropped both, the call below would be refused.
  manager.UnregisterExecutor("GUIThreadExecutor", &executor);
  EXPECT_TRUE(manager.ExecOperation("GUIThreadExecutor", &owner, "FeatureStart", Map{}, false));
  EXPECT_EQ(owner.body_calls, (std::vector<std::string>{"FeatureStart"}));
  EXPECT_EQ(owner.return_calls, (std::vector<std::string>{"FeatureStart"}));
  // A single entry shows that the refused call never reached the executor.
  EXPECT_EQ(executor.waits, (std::vector<bool>{false}));

  // Two different executors under one name also refuse.
  manager.RegisterExecutor("GUIThreadExecutor", &other);
  EXPECT_FALSE(manager.ExecOperation("GUIThreadExecutor", &owner, "FeatureStart", Map{}, true));
  manager.UnregisterExecutor("GUIThreadExecutor", &executor);
  EXPECT_TRUE(manager.ExecOperation("GUIThreadExecutor", &owner, "FeatureStart", Map{}, true));
  EXPECT_EQ(other.waits, (std::vector<bool>{true}));
  manager.UnregisterExecutor("GUIThreadExecutor", &other);
  EXPECT_FALSE(manager.ExecOperation("GUIThreadExecutor", &owner, "FeatureStart", Map{}, true));
}

TEST(QVOperationManagerTest, ArgumentsAreCopiedAndResultsStartEmpty) {
  QVOperationManager manager;
  HoldingExecutor executor;
  RecordingOwner owner;
  manager.RegisterExecutor("Worker", &executor);
  Map args{{"Input", "first"}, {"Nested", QVObj(Map{{"x", 1}})}};
  ASSERT_TRUE(manager.ExecOperation("Worker", &owner, "Restart_Feature", args, false));
  ASSERT_NE(executor.held, nullptr);
  EXPECT_EQ(executor.held->GetOwner(), &owner);
  EXPECT_EQ(executor.held->GetName(), "Restart_Feature");

  // Changed after the call, before the body runs.
  args["Input"] = "second";
  // Changes the caller's nested map in place. A shallow copy would share it and the body would
  // read 2 instead of 1.
  args["Nested"].ToMap()["x"] = 2;
  EXPECT_TRUE(executor.held->ExecOperation());
  EXPECT_EQ(owner.results_at_start, 0u);
  EXPECT_STREQ(owner.args_seen["Input"].ToCString(), "first");
  EXPECT_EQ(owner.args_seen["Nested"].ToMap()["x"].ToInt32(), 1);
  ASSERT_EQ(owner.returned.size(), 2u);
  EXPECT_STREQ(owner.returned["Echo"].ToCString(), "first");
  EXPECT_TRUE(owner.returned["Done"].ToBool());

  // A second run starts from empty results again.
  owner.results_at_start = 99;
  // The first run left Echo and Done behind, so without a reset the body would start with 2
  // entries.
  EXPECT_TRUE(executor.held->ExecOperation());
  EXPECT_EQ(owner.results_at_start, 0u);
}

TEST(QVOperationManagerTest, ReturnOperationHandsOverOutsideResults) {
  RecordingOwner owner;
  QVOperation operation(&owner, "Suspend_Feature_Hoster", Map{});
  Map results{{"ErrorCode", 0}};
  // Skips the body and passes the caller's map straight to the return hook, under the operation's
  // own name.
  operation.ReturnOperation(results);
  EXPECT_TRUE(owner.body_calls.empty());
  EXPECT_EQ(owner.return_calls, (std::vector<std::string>{"Suspend_Feature_Hoster"}));
  EXPECT_EQ(owner.returned["ErrorCode"].ToInt32(), 0);
}

// An executor that asks the manager again from inside its call: the manager's lock
// is not held while executors run.
class ReentrantExecutor : public QVOperationExecutor {
 public:
  explicit ReentrantExecutor(QVOperationManager* manager) : manager_(manager) {}
  void ExecOperation(QVOperation* operation, bool wait) override {
    // Unregistering comes before the run, so the executor is already gone from the manager while
    // its operation is still in progress.
    manager_->UnregisterExecutor("Reentrant", this);
    operation->ExecOperation();
    delete operation;
  }

 private:
  QVOperationManager* manager_;
};

TEST(QVOperationManagerTest, ExecutorMayCallTheManager) {
  QVOperationManager manager;
  ReentrantExecutor executor(&manager);
  RecordingOwner owner;
  manager.RegisterExecutor("Reentrant", &executor);
  EXPECT_TRUE(manager.ExecOperation("Reentrant", &owner, "Op", Map{}, true));
  // The first call removed the only entry, so this one is refused and the body count stays at 1.
  EXPECT_FALSE(manager.ExecOperation("Reentrant", &owner, "Op", Map{}, true));
  EXPECT_EQ(owner.body_calls.size(), 1u);
}

TEST(QVOperationManagerTest, DefaultManagerIsOneInstance) {
  // Checked first because two null pointers would also compare equal below.
  ASSERT_NE(DefaultOperationManager(), nullptr);
  EXPECT_EQ(DefaultOperationManager(), DefaultOperationManager());
}

}  // namespace
