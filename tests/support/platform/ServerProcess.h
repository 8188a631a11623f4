// Helpers for the test servers a fixture runs as child processes (Xvfb,
// PulseAudio): finding the program and ending it by its PID within a bound.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace qvtest {

// The first executable |name| in $PATH (else /usr/bin:/bin); empty when none.
std::string FindServerProgram(const std::string& name);
// Reaps |pid| once it has exited, waiting up to |timeoutMs|; false when it still runs.
bool WaitForServerExit(pid_t pid, int timeoutMs);
// Starts |args| (args[0] the program's path) with its standard streams on
// /dev/null, |env| as its whole environment (null: the test's), and |inheritFd|
// (-1: none) kept open across exec. A child of the main thread ends with the
// process (the death signal follows the forking thread). With |seenFolder| and
// |seenAt| the child runs in a mount namespace of its own in which the folder
// |seenFolder| is seen at |seenAt|, when that can be made (else it runs as without).
// The PID, or -1.
pid_t SpawnServerProcess(std::vector<std::string> args, const std::vector<std::string>* env,
                         int inheritFd, const char* seenFolder = nullptr,
                         const char* seenAt = nullptr);
// For a forked child before exec, async-signal-safe: the process moves to a mount
// namespace of its own (no mount event travels back) in which |folder| is bind
// mounted over |at|. False with errno set when a step failed.
bool SeeFolderAt(const char* folder, const char* at);
// Starts dbus-daemon (|program|) with |args| (no --print-address: added here) and
// reads the address it prints before |deadline|. The PID with |address| set, or -1
// (a started daemon stopped again).
pid_t StartDbusDaemon(const std::string& program, const std::vector<std::string>& args,
                      std::chrono::steady_clock::time_point deadline, std::string* address);
// SIGTERM, up to |timeoutMs| for it to end, then SIGKILL and as long again.
void StopServerProcess(pid_t pid, int timeoutMs);

}  // namespace qvtest
