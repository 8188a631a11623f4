/*
 * Runs a probe subclass of QVSignalThread through start, completion and destruction, and checks
 * which hooks run, how often, on which thread, and when the object deletes itself. The probe
 * writes what happens into a Record on the test's stack, so the results can be read after the
 * probe is gone. Unless a test supplies its own work, DoWork blocks on the worker until the
 * release event is set, which holds the object in a known state. The work-done message is
 * dispatched only while the owner thread pumps its queue, so a test decides when completion is
 * seen.
 */
#include "core/QVSignalThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "base/Event.h"
#include "base/Thread.h"
#include "base/TimeUtils.h"

namespace {

constexpr int kSignalDeadlineMs = 10000;

// What a probe did; outlives the probe, which deletes itself.
struct Record {
  std::atomic<int> starts{0};
  std::atomic<int> works{0};
  std::atomic<int> stops{0};
  std::atomic<int> dones{0};
  std::atomic<int> signals{0};
  // Both flags start true and are only ever cleared, so a single call on the wrong thread still
  // shows at the end of the test.
  std::atomic<bool> hooks_on_owner{true};
  std::atomic<bool> work_on_worker{true};
  std::thread::id owner_id = std::this_thread::get_id();
  // Auto-reset: a successful wait consumes the event, so a second wait after a restart reports the
  // second run, not the first.
  talk_base::Event work_entered{false, false};
  talk_base::Event work_returned{false, false};
  // DoWork waits for this; OnWorkStop sets it.
  talk_base::Event release{false, false};
  // Manual-reset: once set it stays set, so the pump condition and the final wait can both see the
  // same deletion.
  talk_base::Event deleted{true, false};
  // Run inside DoWork (on the worker thread), when set.
  std::function<void(QVSignalThread*)> in_work;
};

class Probe : public QVSignalThread, public sigslot::has_slots<> {
 public:
  explicit Probe(Record* r) : r_(r) {
    SignalWorkDone.connect([this](QVSignalThread* t) {
      EXPECT_EQ(t, this);
      NoteOwnerThread();
      ++r_->signals;
    });
  }
  int State() { return state(); }

 protected:
  // Protected, so a test can neither delete a probe nor put it on the stack; Destroy is the way to
  // end one.
  ~Probe() override { r_->deleted.Set(); }
  void OnWorkStart() override {
    NoteOwnerThread();
    ++r_->starts;
  }
  void DoWork() override {
    if (std::this_thread::get_id() == r_->owner_id) r_->work_on_worker = false;
    ++r_->works;
    r_->work_entered.Set();
    if (r_->in_work) {
      r_->in_work(this);
    } else {
      EXPECT_TRUE(r_->release.Wait(kSignalDeadlineMs));
    }
    r_->work_returned.Set();
  }
  // Sets release so that a blocked DoWork returns; otherwise Destroy(true) would sit until
  // DoWork's own deadline. The thread is not checked here, because Destroy may also be called from
  // inside the work.
  void OnWorkStop() override {
    ++r_->stops;
    r_->release.Set();
  }
  void OnWorkDone() override {
    NoteOwnerThread();
    ++r_->dones;
  }

 private:
  void NoteOwnerThread() {
    if (std::this_thread::get_id() != r_->owner_id) r_->hooks_on_owner = false;
  }
  // Not owned. The Record must outlive the probe, so tests wait for the deletion before they
  // return.
  Record* r_;
};

// Dispatches the calling thread's messages until |done| or the deadline.
bool PumpUntil(const std::function<bool()>& done) {
  const int64_t end = talk_base::TimeMillis() + kSignalDeadlineMs;
  while (!done()) {
    if (talk_base::TimeMillis() > end) return false;
    // Pumps in 5 ms slices so that a condition set by another thread is noticed even when no
    // message arrives. The calling thread must have a talk_base::Thread.
    talk_base::Thread::Current()->ProcessMessages(5);
  }
  return true;
}

enum class Action { kStart, kDestroyNoWait, kDestroyWait, kWorkDone };

struct Row {
  int from;
  Action action;
  // -1: deleted by the action (at once, or once the work-done message is dispatched).
  int to;
  // Counted from the moment the starting state is reached, not from construction.
  int starts, stops, dones, signals;
};

class StateTableTest : public ::testing::TestWithParam<Row> {};

// Brings a new probe to |state| on this (owner) thread.
Probe* MakeInState(Record* r, int state) {
  auto* p = new Probe(r);
  if (state == 0) return p;
  EXPECT_TRUE(p->Start());
  EXPECT_TRUE(r->work_entered.Wait(kSignalDeadlineMs));
  if (state == 3) {
    r->release.Set();
    EXPECT_TRUE(PumpUntil([&] { return r->signals == 1; }));
  } else if (state == 4) {
    // The queue is not pumped here: dispatching the work-done message would delete the probe and
    // state 4 would be lost.
    p->Destroy(false);
    // DoWork ends (OnWorkStop released it) but its message is not dispatched yet.
    EXPECT_TRUE(r->work_returned.Wait(kSignalDeadlineMs));
  }
  EXPECT_EQ(p->State(), state);
  return p;
}

TEST_P(StateTableTest, Transition) {
  const Row& row = GetParam();
  Record r;
  Probe* p = MakeInState(&r, row.from);
  // MakeInState has already run some hooks, for example one start for state 3; subtracting these
  // leaves just the effect of the action.
  const int starts0 = r.starts, stops0 = r.stops, dones0 = r.dones, signals0 = r.signals;

  switch (row.action) {
    case Action::kStart:
      p->Start();
      break;
    case Action::kDestroyNoWait:
      p->Destroy(false);
      break;
    case Action::kDestroyWait:
      p->Destroy(true);
      break;
    case Action::kWorkDone:
      r.release.Set();
      // Waits on the done hook rather than on deletion, since the probe survives completion when
      // it comes from state 1.
      EXPECT_TRUE(PumpUntil([&] { return r.dones > dones0; }));
      break;
  }

  if (row.to == -1) {
    // Deleted now, or once the pending work-done message is dispatched.
    EXPECT_TRUE(PumpUntil([&] { return r.deleted.Wait(0); }));
  } else {
    EXPECT_FALSE(r.deleted.Wait(0));
    // The probe may be read only in this branch; with -1 the pointer dangles.
    EXPECT_EQ(p->State(), row.to);
  }
  EXPECT_EQ(r.starts - starts0, row.starts);
  EXPECT_EQ(r.stops - stops0, row.stops);
  EXPECT_EQ(r.signals - signals0, row.signals);
  if (row.to != 4) {
    EXPECT_EQ(r.dones - dones0, row.dones);
  }

  // End the object's life from wherever the row left it.
  if (row.to == 1 || row.to == 3) p->Destroy(true);
  if (row.to == 4) {
    // A probe in state 4 goes away when its work-done message is dispatched, so this thread has to
    // pump once more.
    r.release.Set();
    EXPECT_TRUE(PumpUntil([&] { return r.deleted.Wait(0); }));
  }
  EXPECT_TRUE(r.deleted.Wait(kSignalDeadlineMs));
  EXPECT_TRUE(r.hooks_on_owner);
  EXPECT_TRUE(r.work_on_worker);
}

// Two rows show how completion depends on the state. From 1, the release and the dispatch give one
// done and one signal, and the probe rests in 3. From 4, the done hook still runs once, but no
// signal is emitted and the probe is deleted.
INSTANTIATE_TEST_SUITE_P(
    QVSignalThread, StateTableTest,
    ::testing::Values(
        //  from  action                 to  starts stops dones signals
        Row{0, Action::kStart, 1, 1, 0, 0, 0},
        Row{0, Action::kDestroyNoWait, -1, 0, 0, 0, 0},
        Row{0, Action::kDestroyWait, -1, 0, 0, 0, 0},
        Row{1, Action::kStart, 1, 0, 0, 0, 0},
        Row{1, Action::kDestroyNoWait, 4, 0, 1, 0, 0},
        Row{1, Action::kDestroyWait, -1, 0, 1, 0, 0},
        Row{1, Action::kWorkDone, 3, 0, 0, 1, 1},
        Row{3, Action::kStart, 1, 1, 0, 0, 0},
        Row{3, Action::kDestroyNoWait, -1, 0, 0, 0, 0},
        Row{3, Action::kDestroyWait, -1, 0, 0, 0, 0},
        Row{4, Action::kStart, 4, 0, 0, 0, 0},
        Row{4, Action::kDestroyNoWait, 4, 0, 0, 0, 0},
        Row{4, Action::kDestroyWait, 4, 0, 0, 0, 0},
        Row{4, Action::kWorkDone, -1, 0, 0, 1, 0}));

TEST(QVSignalThreadTest, DestroyBeforeStartNeverRunsTheWork) {
  Record r;
  auto* p = new Probe(&r);
  p->Destroy(false);
  EXPECT_TRUE(r.deleted.Wait(0));
  EXPECT_EQ(r.works, 0);
}

TEST(QVSignalThreadTest, DestroyWaitReturnsAfterTheWorkReturned) {
  Record r;
  Probe* p = MakeInState(&r, 1);
  // Nothing pumps in this test, so the waiting Destroy has to finish the work and the deletion by
  // itself.
  p->Destroy(true);
  EXPECT_TRUE(r.work_returned.Wait(0));
  EXPECT_TRUE(r.deleted.Wait(0));
  EXPECT_EQ(r.stops, 1);
  EXPECT_EQ(r.dones, 0);
  EXPECT_EQ(r.signals, 0);
}

TEST(QVSignalThreadTest, CompletedWorkRunsAgainOnRestart) {
  Record r;
  Probe* p = MakeInState(&r, 3);
  // The second run must block until its own release; a leftover set would let it pass straight
  // through.
  r.release.Reset();
  EXPECT_TRUE(p->Start());
  EXPECT_TRUE(r.work_entered.Wait(kSignalDeadlineMs));
  r.release.Set();
  EXPECT_TRUE(PumpUntil([&] { return r.signals == 2; }));
  EXPECT_EQ(r.works, 2);
  EXPECT_EQ(r.starts, 2);
  p->Destroy(false);
  EXPECT_TRUE(r.deleted.Wait(0));
}

// Destroy from inside the work, with and without wait: the object outlives the work
// and ends on the owner thread when the work-done message arrives.
class DestroyInsideWorkTest : public ::testing::TestWithParam<bool> {};

TEST_P(DestroyInsideWorkTest, EndsAfterTheWork) {
  Record r;
  const bool wait = GetParam();
  // Replaces the wait for release. With wait true, Destroy is called by the very thread it would
  // wait for, so it has to return before the work ends; otherwise work_returned would never be
  // set.
  r.in_work = [wait](QVSignalThread* self) { self->Destroy(wait); };
  auto* p = new Probe(&r);
  EXPECT_TRUE(p->Start());
  EXPECT_TRUE(r.work_returned.Wait(kSignalDeadlineMs));
  EXPECT_TRUE(PumpUntil([&] { return r.deleted.Wait(0); }));
  EXPECT_EQ(r.stops, 1);
  EXPECT_EQ(r.dones, 1);
  EXPECT_EQ(r.signals, 0);
}

INSTANTIATE_TEST_SUITE_P(QVSignalThread, DestroyInsideWorkTest, ::testing::Bool());

// Without an owner thread no work-done message comes: the state stays running and
// only Destroy ends the object, before or after the work has returned, or from
// inside the work.
enum class NoOwnerEnd { kDestroyAfterWork, kDestroyDuringWork, kDestroyInsideWork };

class NoOwnerThreadTest : public ::testing::TestWithParam<NoOwnerEnd> {};

TEST_P(NoOwnerThreadTest, OnlyDestroyEndsTheObject) {
  Record r;
  const NoOwnerEnd how = GetParam();
  if (how == NoOwnerEnd::kDestroyInsideWork) {
    r.in_work = [](QVSignalThread* self) { self->Destroy(false); };
  }
  // A plain std::thread has no talk_base::Thread, which is what makes Current() null below.
  std::thread stranger([&] {
    // Set before the probe starts, because DoWork reads it from the worker thread.
    r.owner_id = std::this_thread::get_id();
    ASSERT_EQ(talk_base::Thread::Current(), nullptr);
    auto* p = new Probe(&r);
    ASSERT_TRUE(p->Start());
    ASSERT_TRUE(r.work_entered.Wait(kSignalDeadlineMs));
    if (how == NoOwnerEnd::kDestroyAfterWork) {
      r.release.Set();
      ASSERT_TRUE(r.work_returned.Wait(kSignalDeadlineMs));
      EXPECT_EQ(p->State(), 1);
      p->Destroy(false);
    } else if (how == NoOwnerEnd::kDestroyDuringWork) {
      p->Destroy(false);
    }
    // For kDestroyInsideWork no branch above applies: in_work has already called Destroy on the
    // worker.
    EXPECT_TRUE(r.deleted.Wait(kSignalDeadlineMs));
  });
  stranger.join();
  EXPECT_EQ(r.signals, 0);
  EXPECT_EQ(r.dones, 0);
}

INSTANTIATE_TEST_SUITE_P(QVSignalThread, NoOwnerThreadTest,
                         ::testing::Values(NoOwnerEnd::kDestroyAfterWork,
                                           NoOwnerEnd::kDestroyDuringWork,
                                           NoOwnerEnd::kDestroyInsideWork));

TEST(QVSignalThreadTest, DestroyFromTheWorkDoneSignalEndsTheObject) {
  Record r;
  auto* p = new Probe(&r);
  // Added after the probe's own slot, which still counts the signal; hence one signal is expected
  // below although this slot destroys the sender.
  p->SignalWorkDone.connect([](QVSignalThread* t) { t->Destroy(true); });
  EXPECT_TRUE(p->Start());
  r.release.Set();
  EXPECT_TRUE(PumpUntil([&] { return r.deleted.Wait(0); }));
  EXPECT_EQ(r.signals, 1);
}

}  // namespace
