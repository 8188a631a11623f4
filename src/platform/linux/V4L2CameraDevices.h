// The V4L2 cameras of a folder (by default /dev): its "video<N>" nodes in the
// order of N whose VIDIOC_QUERYCAP device capabilities hold both video capture
// and streaming. A camera's name is its card name; the first is the default. A
// node that does not answer as such a device is left out, logged once per node.
//
// Threading: as CameraDevices. The set of nodes already logged has its own lock.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/CameraDevices.h"

class V4L2CameraDevices : public CameraDevices {
 public:
  explicit V4L2CameraDevices(std::string dir);

  CameraOutcome ListDevices(std::vector<CameraDeviceInfo>* devices) override;
  std::unique_ptr<CameraCapture> OpenCapture(const std::string& name, int32_t width,
                                             int32_t height, CameraOutcome* outcome) override;

 private:
  // Logs |line| unless |path| was logged already.
  void LogOnce(const std::string& path, const std::string& line);

  const std::string dir_;
  std::mutex logged_mutex_;
  std::set<std::string> logged_;  // guarded by logged_mutex_
};
