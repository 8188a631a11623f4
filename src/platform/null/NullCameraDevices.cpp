/*
 * Empties the device list, or returns a null capture, and reports kNotAvailable through the
 * outcome; both output pointers must be valid.
 */
#include "platform/null/NullCameraDevices.h"

CameraOutcome NullCameraDevices::ListDevices(std::vector<CameraDeviceInfo>* devices) {
  devices->clear();
  return CameraOutcome::kNotAvailable;
}

std::unique_ptr<CameraCapture> NullCameraDevices::OpenCapture(const std::string&, int32_t,
                                                              int32_t, CameraOutcome* outcome) {
  *outcome = CameraOutcome::kNotAvailable;
  return nullptr;
}
