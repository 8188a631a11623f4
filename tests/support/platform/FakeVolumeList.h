// A VolumeList of the test's making: the mounted volumes it is given, in order.
//
// Threading: every call is safe from any thread.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/VolumeList.h"

namespace qvtest {

class FakeVolumeList : public VolumeList {
 public:
  FakeVolumeList() = default;
  explicit FakeVolumeList(std::vector<MountedVolume> volumes) : volumes_(std::move(volumes)) {}

  std::vector<MountedVolume> Volumes() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return volumes_;
  }
  void Mount(const std::string& mountPoint, const std::string& label) {
    std::lock_guard<std::mutex> lock(mutex_);
    volumes_.push_back({mountPoint, label});
  }

 private:
  mutable std::mutex mutex_;
  std::vector<MountedVolume> volumes_;  // guarded by mutex_
};

}  // namespace qvtest
