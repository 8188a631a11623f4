// The factory of the conference playback controller "PBC_ConferenceService" (a
// static object), with the per-thread controller slot: the controller names
// itself the calling thread's controller while it is initialised, while its
// thread runs and while it rebuilds a feature's pipeline on the main thread, so
// that what is built there by name (the relay transmitter) finds its controller.
//
// The factory also holds the ConferenceTimings it gives every controller it makes.
//
// Threading: the slot is thread-local (each thread sees only what it stored);
// SetTimings and GetTimings are safe from any thread.
#pragma once

#include <string>

#include "conference/ConferenceTimings.h"
#include "player/QVPlaybackControllerFactory.h"

class PBCConferenceService;

inline constexpr char kPBCConferenceServiceName[] = "PBC_ConferenceService";

class PBCConferenceServiceFactory : public QVPlaybackControllerFactory {
 public:
  PBCConferenceServiceFactory();

  // The calling thread's controller, or null.
  static PBCConferenceService* GetCurrentController();
  // Stores |controller| (may be null) as the calling thread's; answers what the
  // slot held before.
  static PBCConferenceService* SetCurrentController(PBCConferenceService* controller);

  // The bounds given to controllers made from now on.
  static void SetTimings(const ConferenceTimings& timings);
  static ConferenceTimings GetTimings();

 protected:
  QVPlaybackController* CreatePlaybackController(const std::string& name) override;
};
