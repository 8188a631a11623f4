// What the system object is built with (the shell fills it; tests give their own).
// The LAN account is one built-in credential of the product, never logged.
#pragma once

#include <QString>

#include <cstdint>

#include "app/FacadeLimits.h"
#include "app/OVCServerOptions.h"
#include "app/QVPlayerAppleTranslator.h"

struct QVSystemOptions {
  // The LAN transport domain the player logs in to at creation.
  QString lanDomainName = QStringLiteral("LiveDomain_Lan");
  // The LAN login account.
  QString lanUserName = QStringLiteral("lan@qvpresenter.invalid");
  QString lanPassword = QStringLiteral("plimtaxer");
  // The receivers' login port that server objects connect to.
  int32_t receiverLoginPort = 6618;
  // The process-wide server object's bound on the answer to its start and stop
  // jobs (OVCServerOptions::jobLimitSeconds).
  int32_t jobLimitSeconds = OVCServerOptions().jobLimitSeconds;
  // The process-wide server object's bounds on a receiver that accepted a start
  // or stop job and then does not follow it (OVCServerOptions).
  double startRunWaitSeconds = kStartRunWaitSeconds;
  double stopEndWaitSeconds = kStopEndWaitSeconds;
  // Its bound on a receiver that does not answer that stop job.
  double stopAnswerWaitSeconds = kStopAnswerWaitSeconds;
  // Its bound on a receiver that does not answer a suspend or resume job, or
  // accepts it and does not follow it.
  double suspendFollowWaitSeconds = kSuspendFollowWaitSeconds;
  // When not empty, posted as "QV_Player_Config_LogFile" before the player is made.
  QString logPath;
  QVPlayerAppleTranslator::Options player;
  // How long RemoveBelongingsObserver waits for a report still reaching the
  // observer on another thread.
  int detachWaitMs = kFacadeDetachWaitMs;
};
