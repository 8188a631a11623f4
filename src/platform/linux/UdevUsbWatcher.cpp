/*
 * Reports USB devices coming and going through two callbacks, run on a thread of its own, and
 * lists the attached ones on request. start() opens a udev monitor, records the devices already
 * there and starts the thread, which sleeps in poll until udev sends an event or stop() writes to
 * an eventfd. The map of known devices ties the events together: it drops an arrival already
 * recorded and supplies the details of a device that has gone. The thread holds a shared_ptr to
 * its state, which therefore outlives a stop() that gives up waiting.
 */
#include "platform/linux/UdevUsbWatcher.h"

#include <libudev.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "base/Logging.h"

namespace {

constexpr char kSubsystem[] = "usb";
constexpr char kDevType[] = "usb_device";

std::string SysAttr(udev_device* device, const char* name) {
  const char* value = udev_device_get_sysattr_value(device, name);
  return value != nullptr ? std::string(value) : std::string();
}

// A 16-bit id from its hexadecimal sysfs text ("ffff"); false when it is not one.
bool ParseId(const std::string& text, uint16_t* id) {
  // At most four hex digits keep the value within 0xffff, so the cast below loses nothing: "1d6b"
  // gives 7531. A text with a trailing non-digit, such as "12g", is refused.
  if (text.empty() || text.size() > 4) return false;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 16);
  if (end == nullptr || *end != '\0') return false;
  *id = static_cast<uint16_t>(value);
  return true;
}

// The record of a device that udev still has attributes for; false when its ids
// are unreadable (a hub's port in the middle of going, for instance).
bool ReadDevice(udev_device* device, UsbDeviceInfo* info) {
  if (!ParseId(SysAttr(device, "idVendor"), &info->vid) ||
      !ParseId(SysAttr(device, "idProduct"), &info->pid)) {
    return false;
  }
  // A missing attribute counts as empty here; only unreadable ids make the device fail. Bus "1"
  // and devpath "2.3" are joined to "1/2.3".
  info->name = SanitizeUsbName(SysAttr(device, "product"));
  info->location = SanitizeUsbName(SysAttr(device, "busnum") + "/" + SysAttr(device, "devpath"));
  return true;
}

// Every usb_device udev knows, by syspath.
std::map<std::string, UsbDeviceInfo> Enumerate(udev* context) {
  std::map<std::string, UsbDeviceInfo> devices;
  udev_enumerate* enumeration = udev_enumerate_new(context);
  if (enumeration == nullptr) {
    LOG(LS_ERROR) << "UsbWatcher: udev_enumerate_new failed";
    return devices;
  }
  udev_enumerate_add_match_subsystem(enumeration, kSubsystem);
  // The subsystem also lists a device's interfaces; matching the device type leaves just the entry
  // of the device itself.
  udev_enumerate_add_match_property(enumeration, "DEVTYPE", kDevType);
  if (udev_enumerate_scan_devices(enumeration) < 0) {
    LOG(LS_ERROR) << "UsbWatcher: udev_enumerate_scan_devices failed";
  }
  udev_list_entry* entry = nullptr;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumeration)) {
    const char* syspath = udev_list_entry_get_name(entry);
    if (syspath == nullptr) continue;
    udev_device* device = udev_device_new_from_syspath(context, syspath);
    if (device == nullptr) continue;  // gone since the scan
    UsbDeviceInfo info;
    if (ReadDevice(device, &info)) devices.emplace(syspath, std::move(info));
    udev_device_unref(device);
  }
  udev_enumerate_unref(enumeration);
  return devices;
}

}  // namespace

struct UdevUsbWatcher::Watch {
  // Also runs for a watch that start() gave up half-way, hence the checks: what was not yet opened
  // is null or -1.
  ~Watch() {
    if (monitor != nullptr) udev_monitor_unref(monitor);
    if (context != nullptr) udev_unref(context);
    if (wakeFd >= 0) ::close(wakeFd);
  }

  void Run();
  void Handle(udev_device* device);

  udev* context = nullptr;
  udev_monitor* monitor = nullptr;
  int wakeFd = -1;
  UsbWatcher::Callback onAdded;
  UsbWatcher::Callback onRemoved;
  // Touched by the watcher's thread only (filled before it starts).
  std::map<std::string, UsbDeviceInfo> known;

  std::mutex mutex;
  std::condition_variable doneChanged;
  bool stopping = false;  // guarded by mutex
  bool done = false;      // guarded by mutex
};

void UdevUsbWatcher::Watch::Run() {
  pthread_setname_np(pthread_self(), "UsbWatcher");
  const int monitorFd = udev_monitor_get_fd(monitor);
  for (;;) {
    pollfd fds[2] = {{monitorFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    // Idle until udev reports or stop() wakes us.
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      LOG(LS_ERROR) << "UsbWatcher: poll failed: " << std::strerror(errno);
      break;
    }
    // Checked before the monitor, so a stop wins over events that are waiting.
    if (fds[1].revents != 0) break;
    if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
      LOG(LS_ERROR) << "UsbWatcher: the udev monitor failed";
      break;
    }
    if ((fds[0].revents & POLLIN) == 0) continue;
    // The monitor's socket does not block: drain what is there.
    while (udev_device* device = udev_monitor_receive_device(monitor)) {
      Handle(device);
      udev_device_unref(device);
      // Checked after each device, so a long queue does not delay a stop. This break leaves the
      // inner loop; the check below then ends the outer one.
      std::lock_guard<std::mutex> lock(mutex);
      if (stopping) break;
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (stopping) break;
  }
  // Reached on each way out of the loop, failures included, so a stop() after the thread ended on
  // its own need not wait out its bound.
  std::lock_guard<std::mutex> lock(mutex);
  done = true;
  doneChanged.notify_all();
}

void UdevUsbWatcher::Watch::Handle(udev_device* device) {
  const char* action = udev_device_get_action(device);
  const char* syspath = udev_device_get_syspath(device);
  if (action == nullptr || syspath == nullptr) return;
  {
    // Held just for the check: a callback may take long, and stop() needs the mutex to set the
    // flag and to wait with its bound.
    std::lock_guard<std::mutex> lock(mutex);
    if (stopping) return;
  }
  if (std::strcmp(action, "add") == 0) {
    if (known.count(syspath) != 0) return;  // present at start
    UsbDeviceInfo info;
    if (!ReadDevice(device, &info)) {
      LOG(LS_WARNING) << "UsbWatcher: added device without readable ids: " << SanitizeUsbName(syspath);
      return;
    }
    known.emplace(syspath, info);
    onAdded(info);
  } else if (std::strcmp(action, "remove") == 0) {
    auto it = known.find(syspath);
    if (it == known.end()) {
      LOG(LS_INFO) << "UsbWatcher: removal of an unknown device ignored: " << SanitizeUsbName(syspath);
      return;
    }
    // A removed device's attributes can no longer be relied on, so the callback gets the record
    // kept since its arrival. It is moved out before the erase destroys the entry.
    const UsbDeviceInfo info = std::move(it->second);
    known.erase(it);
    onRemoved(info);
  }
}

UdevUsbWatcher::UdevUsbWatcher() = default;

UdevUsbWatcher::~UdevUsbWatcher() { stop(); }

// Uses a udev context of its own, so it works whether or not a watch is running and shares nothing
// with the thread. The result is in syspath order.
std::vector<UsbDeviceInfo> UdevUsbWatcher::attached() {
  std::vector<UsbDeviceInfo> result;
  udev* context = udev_new();
  if (context == nullptr) {
    LOG(LS_ERROR) << "UsbWatcher: udev_new failed";
    return result;
  }
  for (auto& [syspath, info] : Enumerate(context)) result.push_back(std::move(info));
  udev_unref(context);
  return result;
}

// Ends an earlier watch first, which also leaves thread_ free: assigning to a joinable std::thread
// would end the process. On a failure the local Watch releases what was opened and watch_ stays
// empty, so a later stop() does nothing.
bool UdevUsbWatcher::start(Callback onAdded, Callback onRemoved) {
  stop();
  auto watch = std::make_shared<Watch>();
  watch->context = udev_new();
  if (watch->context == nullptr) {
    LOG(LS_ERROR) << "UsbWatcher: udev_new failed";
    return false;
  }
  watch->monitor = udev_monitor_new_from_netlink(watch->context, "udev");
  if (watch->monitor == nullptr) {
    LOG(LS_ERROR) << "UsbWatcher: cannot open the udev monitor";
    return false;
  }
  if (udev_monitor_filter_add_match_subsystem_devtype(watch->monitor, kSubsystem, kDevType) < 0 ||
      udev_monitor_enable_receiving(watch->monitor) < 0) {
    LOG(LS_ERROR) << "UsbWatcher: cannot start the udev monitor";
    return false;
  }
  watch->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (watch->wakeFd < 0) {
    LOG(LS_ERROR) << "UsbWatcher: eventfd failed: " << std::strerror(errno);
    return false;
  }
  // After the monitor listens, so no device falls between the two.
  watch->known = Enumerate(watch->context);
  watch->onAdded = std::move(onAdded);
  watch->onRemoved = std::move(onRemoved);
  thread_ = std::thread([watch] { watch->Run(); });
  watch_ = std::move(watch);
  return true;
}

void UdevUsbWatcher::stop() {
  if (!watch_) return;
  std::shared_ptr<Watch> watch = std::move(watch_);
  {
    std::lock_guard<std::mutex> lock(watch->mutex);
    watch->stopping = true;
  }
  const uint64_t one = 1;
  if (::write(watch->wakeFd, &one, sizeof one) < 0) {
    LOG(LS_ERROR) << "UsbWatcher: cannot wake the watcher: " << std::strerror(errno);
  }
  // A plain join would have no bound. Waiting for |done| first means that the join below waits
  // just for the thread's final return.
  bool ended = false;
  {
    std::unique_lock<std::mutex> lock(watch->mutex);
    ended = watch->doneChanged.wait_for(lock, std::chrono::milliseconds(kUsbWatcherStopTimeoutMs),
                                        [&] { return watch->done; });
  }
  if (ended) {
    thread_.join();  // it is past its last step
  } else {
    // A callback has not returned; the thread ends after it, with no new callback,
    // and holds the state it needs.
    LOG(LS_ERROR) << "UsbWatcher: the watcher's thread did not end within "
                  << kUsbWatcherStopTimeoutMs << " ms";
    thread_.detach();
  }
}

std::unique_ptr<UsbWatcher> MakeUdevUsbWatcher() { return std::make_unique<UdevUsbWatcher>(); }
