#include "core/RunLoopWaitUntil.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <utility>

#include "base/Message.h"
#include "base/Thread.h"
#include "base/TimeUtils.h"

namespace {

thread_local RunLoopHook t_hook;

// The exit's generation: a wait begun under an older one (or none) ends once the
// exit began. The thread's own copy: waits of other threads never see it.
thread_local uint64_t t_exitGeneration = 0;
thread_local int t_exitBoundMs = 0;
std::atomic<uint64_t> g_exitGenerations{0};

void DefaultRunLoop(int ms) {
  talk_base::Thread* thread = talk_base::Thread::Current();
  // Only the OS thread that consumes a queue may take from it: the system lends its
  // current thread to other OS threads at times.
  if (thread == nullptr || !thread->IsOwnThread()) {
    if (ms > 0) talk_base::Thread::SleepMs(ms);
    return;
  }
  talk_base::Message msg;
  if (thread->Get(&msg, ms)) thread->Dispatch(&msg);
}

}  // namespace

void SetRunLoopHook(RunLoopHook hook) { t_hook = std::move(hook); }

void BeginRunLoopExit(int boundMs) {
  if (t_exitGeneration != 0) return;
  t_exitGeneration = g_exitGenerations.fetch_add(1) + 1;
  t_exitBoundMs = std::max(boundMs, 0);
}

bool RunLoopExitBegun() { return t_exitGeneration != 0; }

void EndRunLoopExit() {
  t_exitGeneration = 0;
  t_exitBoundMs = 0;
}

bool RunLoopWaitUntil(bool polling, const std::function<bool()>& predicate,
                      double timeout_seconds) {
  double timeout_ms = timeout_seconds * 1000.0;
  if (!(timeout_ms > 0)) timeout_ms = 0;  // negative or NaN
  timeout_ms = std::min(timeout_ms, 1e12);
  // A wait begun during the exit is the exit's own: it has the exit's bound.
  const uint64_t begunUnder = t_exitGeneration;
  if (begunUnder != 0) timeout_ms = std::min(timeout_ms, static_cast<double>(t_exitBoundMs));
  const int64_t deadline = talk_base::TimeMillisAfter(static_cast<int64_t>(std::ceil(timeout_ms)));
  for (;;) {
    if (predicate()) return true;
    // One begun before the exit is not waited out: the program is ending.
    if (t_exitGeneration != begunUnder) return false;
    const int64_t left = deadline - talk_base::TimeMillis();
    if (left <= 0) return false;
    const int slice = polling ? 0 : static_cast<int>(std::min<int64_t>(left, kRunLoopSliceMs));
    // Copied: the hook may replace itself while it runs.
    RunLoopHook hook = t_hook;
    if (hook)
      hook(slice);
    else
      DefaultRunLoop(slice);
  }
}

RunLoopWaitSeries::RunLoopWaitSeries() : m_BegunUnder(t_exitGeneration) {
  if (m_BegunUnder != 0) m_ExitDeadlineMs = talk_base::TimeMillisAfter(t_exitBoundMs);
}

bool RunLoopWaitSeries::Cut() const {
  if (t_exitGeneration != m_BegunUnder) return true;
  return m_BegunUnder != 0 && talk_base::TimeMillis() >= m_ExitDeadlineMs;
}

bool RunLoopWaitSeries::Wait(bool polling, const std::function<bool()>& predicate,
                             double timeout_seconds) {
  if (Cut()) return predicate();
  if (m_BegunUnder != 0) {
    const double left = static_cast<double>(m_ExitDeadlineMs - talk_base::TimeMillis()) / 1000.0;
    if (!(timeout_seconds <= left)) timeout_seconds = left;
  }
  return RunLoopWaitUntil(polling, predicate, timeout_seconds);
}
