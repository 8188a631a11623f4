// The conference controller's feature stop, suspend, resume and status family: the
// GUI's stop (message 3) and its orders to the peer to suspend or resume (8, 9),
// the peer's own suspend and resume orders for a feature running here (the
// "HostSuspendFeature"/"HostResumeFeature" intakes and messages 10, 11), and the
// running features' status reports (the slot and message 7).
//
// A running feature's reports carry its name and registry entry serial, bound in
// when its status signal is connected (ConnectFeatureStatus), never its address:
// a report handled after the feature stopped finds no entry and does nothing,
// also when a new feature of the name (or at the old one's address) runs by then.
//
// Ownership: owned by its controller, which it reaches through a reference; it
// keeps only the features whose operation on the user interface's thread did not
// end in time when they were stopped (deleted once the controller's operation link
// is cleared, ReleaseKept).
//
// Threading: the exec* calls run on the controller's thread; OnFeatureStatus on
// the thread that emits the feature's status (it posts, or calls the GUI delegate
// for 1004 on the controller's thread); the intakes on the command service's
// delivery thread (or the controller's).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "conference/CSFeatureRegistry.h"

struct CSFeatureName;
struct CSFeatureStatus;
struct CSNamedRequest;
class CSReturnPayload;
class Map;
class PBCConferenceService;
class QVPlayerFeature;

class CSFeatureStops {
 public:
  // A peer's suspend or resume for a feature that does not run here, and an order
  // to the peer that was not sent or not answered.
  static constexpr int32_t kFailed = -1;
  // The peer commands of the family.
  static constexpr char kHostSuspendFeature[] = "HostSuspendFeature";
  static constexpr char kHostResumeFeature[] = "HostResumeFeature";

  explicit CSFeatureStops(PBCConferenceService& owner);
  ~CSFeatureStops();
  CSFeatureStops(const CSFeatureStops&) = delete;
  CSFeatureStops& operator=(const CSFeatureStops&) = delete;

  // Connects |feature|'s status signal with its name and entry |serial| bound in.
  // Before the feature is installed (nobody else drives it yet).
  void ConnectFeatureStatus(QVPlayerFeature* feature, const std::string& name,
                            CSFeatureRegistry::Serial serial);

  // Message 3: stops, withdraws and deletes the running feature |name| (none: not
  // an error); answers |answer| (may be null) "ErrorCode" 0 and posts checkpoint 5
  // either way.
  void execStopFeature(const std::string& name, CSReturnPayload* answer);
  // Messages 8 and 9: orders the peer to suspend (resume) |request|'s feature and
  // answers the peer's code, or -1 when the order was not sent or not answered.
  void execHostSuspendFeature(CSNamedRequest& request);
  void execHostResumeFeature(CSNamedRequest& request);
  // Messages 10 and 11: suspends (resumes) the running feature |name| on the user
  // interface's thread and waits, bounded; a name not running does nothing.
  void execSetupChannel_SuspendFeature(const std::string& name);
  void execSetupChannel_ResumeFeature(const std::string& name);
  // Message 7: the report of the feature of entry |serial|; nothing when that
  // entry has gone.
  void execFeatureStatus(const std::string& name, CSFeatureRegistry::Serial serial, int state);
  // The same from the messages' records.
  void execFeatureStatus(const CSFeatureStatus& status);
  void execSuspendFeature(const CSFeatureName& request);
  void execResumeFeature(const CSFeatureName& request);

  // A running feature's status (any thread): 1004 on the controller's thread goes
  // to the GUI delegate at once, every other report is posted as message 7.
  void OnFeatureStatus(void* feature, int state, const std::string& name,
                       CSFeatureRegistry::Serial serial);

  // The peer's "HostSuspendFeature" and "HostResumeFeature": {"ErrorCode": 0} for
  // a running feature (the work follows on the controller's thread), -1 otherwise.
  void OnHostSuspend(const Map& args, Map* returns);
  void OnHostResume(const Map& args, Map* returns);

  // Deletes the features kept because an operation still ran on them. Only once
  // the controller's operation link is cleared. The controller's thread.
  void ReleaseKept();

 private:
  void OrderPeer(CSNamedRequest& request, const char* command, const char* startLog,
                 const char* successLog);
  void RunOnHoster(const std::string& name, const char* operation, bool suspend);
  void OnHostOrder(const Map& args, Map* returns, bool suspend);
  // Stops the feature of entry |serial| (steps of the stop); false when it has gone.
  bool StopEntry(CSFeatureRegistry::Serial serial);

  PBCConferenceService& m_Owner;
  // Controller's thread.
  std::vector<std::unique_ptr<QVPlayerFeature>> m_Kept;
};
