// The MJPEG encoder stage's configuration: no options (the stage reads none). One
// process-wide instance (Instance) exists from static start, so that the stage has
// a configuration object like every other.
#pragma once

#include "core/QVConfigurable_Set.h"

class VSVideoEncoderMJPEGConfiguration : public QVConfigurable_Set {
 public:
  explicit VSVideoEncoderMJPEGConfiguration(
      NotificationManager* manager = DefaultNotificationManager());

  // The process-wide instance (built at static start, never destroyed).
  static VSVideoEncoderMJPEGConfiguration* Instance();
};
