/*
 * The atomic flag makes Exit begin once: exchange lets only the first caller go on to the run
 * loop.
 */
#include "core/ProgramExit.h"

#include <atomic>

#include "core/RunLoopWaitUntil.h"

namespace {

std::atomic<bool> g_exitBegun{false};

}  // namespace

void BeginProgramExit(int waitBoundMs) {
  if (g_exitBegun.exchange(true)) return;
  BeginRunLoopExit(waitBoundMs);
}

bool ProgramExitBegun() { return g_exitBegun.load(); }

void EndProgramExit() {
  g_exitBegun.store(false);
  EndRunLoopExit();
}
