#include "platform/linux/HidapiTransport.h"

#include <hidapi.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string_view>
#include <utility>

#include "base/Logging.h"
#include "platform/linux/HidapiDevice.h"

namespace {

constexpr size_t kHidapiErrorTextMax = 256;

// Serialises hidapi's calls that share its one global error text.
std::mutex& HidapiGlobalMutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}

// hid_init once per process; false when it failed (then every call fails).
bool EnsureHidapiInit() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    ok = hid_init() == 0;
    if (!ok) LOG(LS_ERROR) << "HidapiTransport: hid_init failed";
  });
  return ok;
}

// The global error text; call with HidapiGlobalMutex() held.
std::string HidapiGlobalError() {
  std::string text = NarrowHidText(hid_error(nullptr), kHidapiErrorTextMax);
  return text.empty() ? std::string("unknown error") : text;
}

// False when |path| exists but is no hidraw node. hidapi loses its device record
// when it opens such a path (its check comes after the open), so we refuse it
// first. A path that does not exist is left to hidapi, which reports it.
bool HidapiIsHidrawOrMissing(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return true;
  if (!S_ISCHR(status.st_mode)) return false;
  const std::string link = "/sys/dev/char/" + std::to_string(major(status.st_rdev)) + ":" +
                           std::to_string(minor(status.st_rdev)) + "/subsystem";
  char target[PATH_MAX];
  const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
  if (length <= 0) return false;
  const std::string_view subsystem(target, static_cast<size_t>(length));
  constexpr std::string_view kHidraw = "/hidraw";
  return subsystem.size() >= kHidraw.size() &&
         subsystem.substr(subsystem.size() - kHidraw.size()) == kHidraw;
}

}  // namespace

std::vector<HidDeviceInfo> HidapiTransport::enumerate(uint16_t vid, uint16_t pid) {
  std::vector<HidDeviceInfo> result;
  if (!EnsureHidapiInit()) {
    SetError("hid_init failed");
    return result;
  }
  std::lock_guard<std::mutex> lock(HidapiGlobalMutex());
  hid_device_info* list = hid_enumerate(vid, pid);
  for (const hid_device_info* entry = list; entry != nullptr; entry = entry->next) {
    HidDeviceInfo info;
    if (entry->path != nullptr) info.path = entry->path;
    info.usagePage = entry->usage_page;
    info.product = HidDeviceText(entry->product_string);
    result.push_back(std::move(info));
  }
  hid_free_enumeration(list);
  return result;
}

std::unique_ptr<HidDevice> HidapiTransport::open(const std::string& path) {
  if (!EnsureHidapiInit()) {
    SetError("hid_init failed");
    return nullptr;
  }
  if (!HidapiIsHidrawOrMissing(path)) {
    SetError("unable to open " + path + ": not a hidraw device");
    return nullptr;
  }
  std::string error;
  {
    std::lock_guard<std::mutex> lock(HidapiGlobalMutex());
    hid_device* device = hid_open_path(path.c_str());
    if (device != nullptr) {
      // Reads wait (with their bound) rather than answer at once.
      hid_set_nonblocking(device, 0);
      return std::make_unique<HidapiDevice>(device);
    }
    error = HidapiGlobalError();
  }
  SetError("unable to open " + path + ": " + error);
  return nullptr;
}

std::string HidapiTransport::lastError() const {
  std::lock_guard<std::mutex> lock(errorMutex_);
  return lastError_;
}

void HidapiTransport::SetError(std::string text) {
  std::lock_guard<std::mutex> lock(errorMutex_);
  lastError_ = std::move(text);
}

std::shared_ptr<HidTransport> MakeHidapiTransport() { return std::make_shared<HidapiTransport>(); }
