/*
 * Builds the single configuration object on the first call of Instance and never deletes it; a
 * namespace-scope pointer makes sure of a call during static initialisation.
 */
#include "media/VSVideoEncoderMJPEGConfiguration.h"

VSVideoEncoderMJPEGConfiguration::VSVideoEncoderMJPEGConfiguration(NotificationManager* manager)
    : QVConfigurable_Set(manager) {}

VSVideoEncoderMJPEGConfiguration* VSVideoEncoderMJPEGConfiguration::Instance() {
  static VSVideoEncoderMJPEGConfiguration* instance = new VSVideoEncoderMJPEGConfiguration();
  return instance;
}

namespace {
[[maybe_unused]] VSVideoEncoderMJPEGConfiguration* const g_mjpeg_configuration =
    VSVideoEncoderMJPEGConfiguration::Instance();
}  // namespace
