// Begins the program's Exit on the GUI thread from inside the next turn of its
// loop, as an Exit clicked while a road waits, and undoes it with the scope, so
// that later tests of the binary wait as usual. Tells how long the road went on
// after the Exit began.
//
// Threading: made, armed and read on the GUI thread (the test's own).
#pragma once

#include <cstdint>

#include "app/GuiThread.h"
#include "base/TimeUtils.h"
#include "core/ProgramExit.h"

namespace apptest {

// The Exit's bound for each of its own waits (the program's is a quarter second).
inline constexpr int kExitDuringWaitBoundMs = 250;
// How long a loop of waits may go on after the Exit began: a few slices on a
// loaded machine. A loop that only has each of its waits cut short takes a wait's
// bound per remaining wait: 2.5 s for the shortest (ten address waits).
inline constexpr int kLoopAfterExitMs = 1500;

class ExitDuringWait {
 public:
  ExitDuringWait() = default;
  ~ExitDuringWait() { EndProgramExit(); }
  ExitDuringWait(const ExitDuringWait&) = delete;
  ExitDuringWait& operator=(const ExitDuringWait&) = delete;

  // Posts the Exit's beginning; false when the GUI thread took no task.
  bool Arm() {
    return GuiThread::Post([this] {
      BeginProgramExit(kExitDuringWaitBoundMs);
      m_BegunMs = talk_base::TimeMillis();
    });
  }
  bool Begun() const { return m_BegunMs != 0; }
  // Milliseconds since the Exit began (0 before).
  int64_t MsSinceBegun() const { return Begun() ? talk_base::TimeMillis() - m_BegunMs : 0; }

 private:
  int64_t m_BegunMs = 0;
};

}  // namespace apptest
