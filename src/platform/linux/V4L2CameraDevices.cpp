/*
 * Finds usable cameras by scanning a folder afresh on each call and asking each video node for its
 * capabilities. OpenCapture runs the same scan through ListDevices, picks a device by name and
 * hands its path to V4L2CameraCapture::Open. Between calls just the set of paths already logged is
 * kept, so that repeated scans do not repeat their warnings.
 */
#include "platform/linux/V4L2CameraDevices.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/Logging.h"
#include "platform/linux/V4L2CameraCapture.h"

namespace {

// N of a "video<N>" name, or -1.
long V4L2NodeNumber(const char* name) {
  // "video10" gives 10, while "video" and "video1a" give -1. At most 6 digits are taken, which
  // keeps the number far below the limit of long.
  if (std::strncmp(name, "video", 5) != 0) return -1;
  const char* digits = name + 5;
  if (*digits == '\0' || std::strlen(digits) > 6) return -1;
  long number = 0;
  for (const char* p = digits; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return -1;
    number = number * 10 + (*p - '0');
  }
  return number;
}

}  // namespace

V4L2CameraDevices::V4L2CameraDevices(std::string dir) : dir_(std::move(dir)) {}

void V4L2CameraDevices::LogOnce(const std::string& path, const std::string& line) {
  {
    std::lock_guard<std::mutex> lock(logged_mutex_);
    // The path alone is the key, so a later failure of another kind on the same node stays silent
    // too. The lock is released before the line is written.
    if (!logged_.insert(path).second) return;
  }
  LOG(LS_WARNING) << line;
}

CameraOutcome V4L2CameraDevices::ListDevices(std::vector<CameraDeviceInfo>* devices) {
  devices->clear();
  DIR* folder = opendir(dir_.c_str());
  if (folder == nullptr) {
    LogOnce(dir_, "V4L2: cannot read " + dir_ + ": " + std::strerror(errno));
    return CameraOutcome::kFailed;
  }
  std::vector<std::pair<long, std::string>> nodes;
  while (dirent* entry = readdir(folder)) {
    const long number = V4L2NodeNumber(entry->d_name);
    if (number >= 0) nodes.emplace_back(number, dir_ + "/" + entry->d_name);
  }
  closedir(folder);
  // Sorting by the number puts video2 before video10, which sorting by name would reverse. The
  // order matters, since the first device is the default.
  std::sort(nodes.begin(), nodes.end());
  for (const auto& node : nodes) {
    const std::string& path = node.second;
    const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      LogOnce(path, "V4L2: cannot open " + path + ": " + std::strerror(errno));
      continue;
    }
    v4l2_capability caps {};
    const int queried = V4L2Ioctl(fd, VIDIOC_QUERYCAP, &caps);
    // Saved at once, because close may overwrite errno before the message is built.
    const int error = errno;
    close(fd);
    if (queried < 0) {
      LogOnce(path, "V4L2: " + path + " is no video device (VIDIOC_QUERYCAP: " +
                        std::strerror(error) + ")");
      continue;
    }
    // capabilities covers the whole physical device, device_caps just this node. A camera can have
    // further nodes, for metadata say, that would pass as capture nodes by the first field alone.
    const uint32_t device =
        (caps.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? caps.device_caps : caps.capabilities;
    const uint32_t wanted = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    if ((device & wanted) != wanted) continue;
    // The card name is a fixed field: at most its size, up to the first zero.
    const char* card = reinterpret_cast<const char*>(caps.card);
    devices->push_back({path, std::string(card, strnlen(card, sizeof(caps.card)))});
  }
  return CameraOutcome::kOk;
}

std::unique_ptr<CameraCapture> V4L2CameraDevices::OpenCapture(const std::string& name,
                                                              int32_t width, int32_t height,
                                                              CameraOutcome* outcome) {
  std::vector<CameraDeviceInfo> devices;
  // The outcome is not looked at: a folder that cannot be read leaves the list empty, which ends
  // in kNotAvailable below.
  ListDevices(&devices);
  const CameraDeviceInfo* chosen = nullptr;
  for (const CameraDeviceInfo& device : devices) {
    // An empty name takes the first device; among cameras with the same card name the lowest node
    // number wins.
    if (name.empty() || device.name == name) {
      chosen = &device;
      break;
    }
  }
  if (chosen == nullptr) {
    *outcome = CameraOutcome::kNotAvailable;
    return nullptr;
  }
  std::unique_ptr<V4L2CameraCapture> capture = V4L2CameraCapture::Open(chosen->id, width, height);
  *outcome = capture != nullptr ? CameraOutcome::kOk : CameraOutcome::kFailed;
  return capture;
}
