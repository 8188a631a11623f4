// What a server object is built with: the playback controller it logs in with, the
// receivers' login port (the system object's option) and the bounds of its waits.
// Tests give their own, with short bounds.
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>

#include "app/PBCCommandAssistant.h"

// How long this client's feature may stay starting after the receiver accepted the
// start job: past it the start is given up (as long as the job's own wait).
inline constexpr double kStartRunWaitSeconds = 20.0;
// How long the receiver has to answer the stop job of this client's feature: past
// it the feature ends here (what leaves the computer stopped at the click).
inline constexpr double kStopAnswerWaitSeconds = 5.0;
// How long the receiver has to end this client's feature after it accepted the
// stop job: past it this side closes the feature's channels itself.
inline constexpr double kStopEndWaitSeconds = 5.0;
// How long the receiver has to answer the suspend (resume) job, and then to
// suspend (resume) this client's feature after it accepted it: past it the play
// button works again and the user is told that the screen is still shown (still
// paused; a resume not answered ends the presentation).
inline constexpr double kSuspendFollowWaitSeconds = 5.0;

struct OVCServerOptions {
  QString playbackName = QStringLiteral("PBC_ConferenceService");
  int32_t loginPort = 6618;
  // The start job of this client's feature and a joiner's start.
  int32_t jobLimitSeconds = 20;
  double startRunWaitSeconds = kStartRunWaitSeconds;
  // The stop job of this client's feature.
  double stopAnswerWaitSeconds = kStopAnswerWaitSeconds;
  // Also the time the controller then has to report the end it was asked for,
  // before the stopped context runs without it.
  double stopEndWaitSeconds = kStopEndWaitSeconds;
  double suspendFollowWaitSeconds = kSuspendFollowWaitSeconds;
  // How long a logout waits for the controller to report its end; past it the
  // logged-out context runs anyway.
  double logoutWaitSeconds = 30.0;
  // How long the administrator role commands wait for their return (the
  // controller's own remote calls end at 20 s).
  double setAttributesWaitSeconds = 25.0;
  // How long a role command that the controller's end cut short waits for that
  // end to reach the main thread (it follows the answer on its own way); past it
  // the failure is told.
  double controllerEndWaitSeconds = 10.0;
  // How long a controller or receiver thread waits for its hand-off to the main
  // thread to start.
  int mainThreadWaitMs = 30000;
  // The bound of every other wait (commands, a joiner's stop).
  PBCCommandAssistant::Options assistant;
  // Joiners kept at most; more are refused (the receiver's input is not trusted).
  size_t maxJoiners = 256;
};
