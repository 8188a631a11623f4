// Helpers for the test servers a fixture runs as child processes (Xvfb,
// PulseAudio): finding the program and ending it by its PID within a bound.
#pragma once

#include <sys/types.h>

#include <string>

namespace qvtest {

// The first executable |name| in $PATH (else /usr/bin:/bin); empty when none.
std::string FindServerProgram(const std::string& name);
// Reaps |pid| once it has exited, waiting up to |timeoutMs|; false when it still runs.
bool WaitForServerExit(pid_t pid, int timeoutMs);
// SIGTERM, up to |timeoutMs| for it to end, then SIGKILL and as long again.
void StopServerProcess(pid_t pid, int timeoutMs);

}  // namespace qvtest
