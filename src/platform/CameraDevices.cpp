/*
 * Chooses the V4L2 cameras when the path is a folder and the null ones otherwise, and keeps one
 * such choice for the whole process.
 */
#include "platform/CameraDevices.h"

#include <sys/stat.h>

#include <mutex>

#include "base/Logging.h"
#include "platform/linux/V4L2CameraDevices.h"
#include "platform/null/NullCameraDevices.h"

std::shared_ptr<CameraDevices> OpenCameraDevices(const std::string& dir) {
  struct stat info {};
  if (stat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    return std::make_shared<V4L2CameraDevices>(dir);
  }
  LOG(LS_WARNING) << "No device folder \"" << dir << "\": cameras are not available";
  return std::make_shared<NullCameraDevices>();
}

std::shared_ptr<CameraDevices> DefaultCameraDevices() {
  static std::mutex mutex;
  // Never destroyed: a reader may stop while the process ends.
  static std::shared_ptr<CameraDevices>* devices = nullptr;
  std::lock_guard<std::mutex> lock(mutex);
  // The first answer is kept, even the null one: a folder that appears later goes unnoticed until
  // a restart.
  if (devices == nullptr) devices = new std::shared_ptr<CameraDevices>(OpenCameraDevices());
  return *devices;
}
