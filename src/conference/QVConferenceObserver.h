// Told about the joiners of the conference this computer hosts.
//
// Threading: called on the thread that changed the registry (a controller's thread
// or a command service's delivery thread), with no lock of the host held, so an
// observer may call back into the host.
#pragma once

class Map;

class QVConferenceObserver {
 public:
  enum Status : int {
    kJoinerJoined = 1,   // {"UserName", "JoinerID", "RoleType", "DefaultFeature"}
    kJoinerLeft = 2,     // {"JoinerID"}
    kJoinerChanged = 3,  // {"JoinerID"} and what changed: "RoleType", "UserName"
  };

  virtual ~QVConferenceObserver() = default;
  virtual void OnConferenceStatusChanged(int status, Map& info) = 0;
};
