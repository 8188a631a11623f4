// The mark that a display driver was installed and the machine awaits its restart.
// It lives where only this user can write: $XDG_RUNTIME_DIR/qvpresenter/VVDD (the
// runtime folder ends with the session, so the mark goes with a restart). Without a
// runtime folder it lives in the XDG state folder (qvpresenter/VVDD) and holds the
// boot id, so a mark of an earlier boot counts as absent.
//
// Only a regular file of this user (never a link, a folder or another user's file)
// counts; the folder is made 0700 and the file 0600 with O_CREAT|O_EXCL|O_NOFOLLOW.
//
// Threading: one thread at a time.
#pragma once

#include <string>

class DriverRestartMarker {
 public:
  struct Paths {
    std::string runtimeDir;  // empty: none
    std::string stateDir;    // the XDG state folder
    std::string bootIdPath = "/proc/sys/kernel/random/boot_id";
  };

  // XDG_RUNTIME_DIR; XDG_STATE_HOME or $HOME/.local/state.
  static Paths FromEnvironment();

  DriverRestartMarker();
  explicit DriverRestartMarker(Paths paths);

  // Whether a valid mark is present.
  bool Exists() const;
  // Makes the mark (replacing one that does not count); true when it is present
  // afterwards. Failures are logged.
  bool Create() const;
  // The mark's path; empty when there is no folder to hold it.
  std::string Path() const;

 private:
  std::string Folder() const;
  bool UsesBootId() const { return m_Paths.runtimeDir.empty(); }
  std::string BootId() const;

  const Paths m_Paths;
};
