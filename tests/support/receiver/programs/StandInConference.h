// The real conference behind the stand-in program's joiners, for roads that need a
// joiner's own screen: a conference host (a player serving the conference
// service on a LAN domain on 127.0.0.1, as the multi-process conference tests host
// it), joiner programs (conference_joiner) logged in to it as ordinary joiners,
// each presenting an X display, and one more joiner logged in as the
// administrator, which opens exchanges with a joiner and asks it for pictures of
// its desktop through the host (the joiner's preview service), handing back the
// JPEG bytes as they came.
//
// Threading: every call is safe from any thread; the children are spoken to one
// request at a time under one lock (HasJoiner never waits for it). Every wait is
// bounded.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class QVPlayer;
namespace talk_base {
class Thread;
}

namespace qvtest {

class ChildProcess;

class StandInConference {
 public:
  // |joinerProgram|: the built conference_joiner.
  explicit StandInConference(std::string joinerProgram);
  ~StandInConference();
  StandInConference(const StandInConference&) = delete;
  StandInConference& operator=(const StandInConference&) = delete;

  // Starts a joiner program under |joinerId| presenting |display|, logs it in and
  // waits until the host registered it (the host is started first when needed).
  // False when any step failed (said on standard error).
  bool AddJoiner(const std::string& joinerId, const std::string& display);
  bool HasJoiner(const std::string& joinerId);
  // A |width| x |height| JPEG of |joinerId|'s desktop from its preview service;
  // false when it is no joiner of ours or no picture came.
  bool Preview(const std::string& joinerId, int width, int height, std::string* jpeg);
  // Ends the children (each ends its session at "quit") and the host; false when a
  // child did not exit 0 in time (its log goes to standard error).
  bool Stop();

 private:
  struct Child;

  bool StartHost();
  // Starts a joiner child, logged in with |role| (1 a joiner, 2 the administrator).
  std::unique_ptr<Child> StartChild(const std::string& joinerId, const std::string& display,
                                    int role);

  const std::string program_;
  std::mutex mutex_;
  std::unique_ptr<talk_base::Thread> exec_;    // guarded by mutex_
  std::unique_ptr<QVPlayer> player_;           // guarded by mutex_
  int port_ = 0;                               // guarded by mutex_
  std::map<std::string, std::unique_ptr<Child>> joiners_;  // guarded by mutex_
  std::unique_ptr<Child> admin_;               // guarded by mutex_
  std::string adminPeer_;                      // guarded by mutex_: its last exchange's
  // The joiners' ids apart, so that asking for them never waits for a preview.
  std::mutex ids_mutex_;
  std::set<std::string> ids_;                  // guarded by ids_mutex_
};

}  // namespace qvtest
