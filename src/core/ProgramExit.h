// The program's Exit, known in one place. The shell's one entry begins it, once,
// on the GUI thread; from then on:
// - every wait of that thread begun before it ends at its next check, and every
//   loop of waits ends with it (RunLoopWaitUntil, RunLoopWaitSeries); the Exit's
//   own waits (its stop and log-out) last at most its bound;
// - whatever asks ProgramExitBegun(), on any thread, starts nothing again: no
//   scan, sweep or probe, no alert, no window brought back, no reconnect.
//
// Threading: Begin and End on the GUI thread; ProgramExitBegun from any thread.
#pragma once

// Begins the Exit; |waitBoundMs| bounds each wait the GUI thread begins from now
// on. A second call changes nothing.
void BeginProgramExit(int waitBoundMs);
bool ProgramExitBegun();
// The Exit's owner went (the application's delegate, as the program ends), or a
// test goes on.
void EndProgramExit();
