// Small stateless helpers shared by several subsystems: the millisecond stamp,
// fitting and centring a picture inside a frame, the processor count, and the
// calling thread's identifier for log lines.
//
// Threading: every function is safe from any thread.
#pragma once

// The time of day in milliseconds (seconds × 1000 + milliseconds), truncated to 32
// bits: it wraps about every 49.7 days and may be negative, so compare stamps by
// their difference only.
int GetMillisecondTick();

// The largest size of the source's aspect ratio that fits the target: the target's
// width unless that makes it taller than the target, then the target's height.
// Computed in single precision and rounded half up. Equal
// sizes come back unchanged; a source with a zero or negative side gives the target
// size.
void FitSizeKeepAspect(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight,
                       int* widthOut, int* heightOut);

// Offsets that centre a fitted picture in the target: along the height when the
// widths are equal, else along the width (the other offset is 0). Halves truncate
// toward zero.
void CenterOffsets(int fittedWidth, int fittedHeight, int targetWidth, int targetHeight, int* xOut,
                   int* yOut);

// Processors available for work: online ones, else configured ones, else 1.
unsigned int GetCpuCount();

// The calling thread's kernel thread id, as tools such as top and gdb show it.
unsigned long GetCurrentThreadHandle();
