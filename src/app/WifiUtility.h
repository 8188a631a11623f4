// The companion Wi-Fi utility: the program "StatusBarApp" beside this executable
// (folder injectable), started as a child of ours. Terminate ends that child only:
// SIGTERM to its PID (never a search by name), then a bounded wait that reaps it
// (SIGKILL when it does not end in time).
//
// Threading: the GUI thread's. The destructor terminates a running child.
#pragma once

#include <QString>

#include <sys/types.h>


class WifiUtility {
 public:
  static constexpr char kProgramName[] = "StatusBarApp";
  // Bound of the wait for the child after SIGTERM (and again after SIGKILL).
  static constexpr int kTerminateBoundMs = 5000;

  // |folder|: where StatusBarApp lies; null: the folder of /proc/self/exe.
  explicit WifiUtility(QString folder = QString());
  ~WifiUtility();
  WifiUtility(const WifiUtility&) = delete;
  WifiUtility& operator=(const WifiUtility&) = delete;

  // Starts the utility unless our child still runs; true when one runs afterwards.
  // A missing or non-executable program is logged and answers false.
  bool Launch();
  // Ends our child, if any; nothing for one that has already gone (it is reaped).
  void Terminate();
  // The child's PID; 0 when none runs.
  pid_t ChildPid();

  // Restarting the machine is not this program's to do: NO, nothing runs.
  static bool restartSystem();

 private:
  QString m_Folder;
  pid_t m_Child = 0;
};
