/*
 * Lists and opens HID devices through hidapi. Both operations first make sure the library is
 * initialised, then hold one process-wide mutex around the calls that share its global state. A
 * successful open returns a device object that owns its handle and keeps its own error text, while
 * the transport's failures go to lastError_ under a separate mutex. The two mutexes are never held
 * together.
 */
#include "platform/linux/HidapiTransport.h"

#include <hidapi.h>

#include <cwchar>
#include <utility>

#include "base/Logging.h"
#include "platform/UsbWatcher.h"

namespace {

// Serialises hidapi's calls that share its one global error text.
std::mutex& HidGlobalMutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}

// hid_init once per process; false when it failed (then every call fails).
bool EnsureHidInit() {
  static std::once_flag once;
  static bool ok = false;
  // Concurrent first callers wait here until ok is written. A failure is kept too: hid_init is not
  // tried again in this process.
  std::call_once(once, [] {
    ok = hid_init() == 0;
    if (!ok) LOG(LS_ERROR) << "HidapiTransport: hid_init failed";
  });
  return ok;
}

// hidapi's text (library messages and device strings) as UTF-8, at most |max|
// characters.
std::string Narrow(const wchar_t* text, size_t max) {
  std::string out;
  if (text == nullptr) return out;
  for (size_t i = 0; text[i] != L'\0' && i < max; ++i) {
    // The unsigned cast turns a negative wchar_t into a value above all the ranges below, and such
    // a character is dropped.
    const auto c = static_cast<uint32_t>(text[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x110000) {
      // Four-byte form: U+1F600 gives 0xF0, 0x9F, 0x98, 0x80.
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// A device string (from the device, untrusted) as we keep it: printable ASCII,
// bounded like a USB name.
std::string DeviceText(const wchar_t* text) {
  std::string ascii;
  if (text == nullptr) return ascii;
  for (size_t i = 0; text[i] != L'\0' && ascii.size() < kUsbNameMax; ++i) {
    const auto c = static_cast<uint32_t>(text[i]);
    // One byte per wide character keeps the length limit exact: U+00E9 gives a single '?'.
    ascii.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  }
  return SanitizeUsbName(ascii);
}

constexpr size_t kErrorTextMax = 256;

// The global error text; call with HidGlobalMutex held.
std::string GlobalErrorText() {
  // A null handle selects the library-wide text, which another thread's open could replace; hence
  // the lock.
  std::string text = Narrow(hid_error(nullptr), kErrorTextMax);
  return text.empty() ? std::string("unknown error") : text;
}

// Owns its handle until close(). The unnamed namespace makes this class local, so open() builds
// this one and changes here do not reach the class declared in HidapiDevice.h.
class HidapiDevice final : public HidDevice {
 public:
  explicit HidapiDevice(hid_device* device) : device_(device) {}
  ~HidapiDevice() override { close(); }

  int sendFeatureReport(std::span<const uint8_t> data) override {
    if (!Usable(data.size())) return -1;
    return Result(hid_send_feature_report(device_, data.data(), data.size()));
  }

  int getFeatureReport(std::span<uint8_t> buf) override {
    if (!Usable(buf.size())) return -1;
    return Result(hid_get_feature_report(device_, buf.data(), buf.size()));
  }

  int readTimeout(std::span<uint8_t> buf, int timeoutMs) override {
    if (!Usable(buf.size())) return -1;
    // A negative time-out would make hidapi wait for ever.
    return Result(hid_read_timeout(device_, buf.data(), buf.size(), timeoutMs < 0 ? 0 : timeoutMs));
  }

  void close() override {
    // The destructor also comes here, so a handle closed earlier must not reach hid_close twice.
    if (device_ == nullptr) return;
    hid_close(device_);
    device_ = nullptr;
  }

  std::string lastError() const override { return lastError_; }

 private:
  bool Usable(size_t size) {
    if (device_ == nullptr) {
      lastError_ = "device is closed";
      return false;
    }
    if (size == 0) {
      lastError_ = "empty buffer";
      return false;
    }
    return true;
  }

  int Result(int result) {
    // Zero is passed on as a result: from readTimeout it means that no report arrived in time.
    if (result < 0) {
      lastError_ = Narrow(hid_error(device_), kErrorTextMax);
      if (lastError_.empty()) lastError_ = "unknown error";
      return -1;
    }
    return result;
  }

  hid_device* device_;
  std::string lastError_;
};

}  // namespace

std::vector<HidDeviceInfo> HidapiTransport::enumerate(uint16_t vid, uint16_t pid) {
  std::vector<HidDeviceInfo> result;
  if (!EnsureHidInit()) {
    SetError("hid_init failed");
    return result;
  }
  std::lock_guard<std::mutex> lock(HidGlobalMutex());
  // Zero for vid or pid matches any value. A null list skips the loop and gives an empty result,
  // with lastError_ unchanged.
  hid_device_info* list = hid_enumerate(vid, pid);
  for (const hid_device_info* entry = list; entry != nullptr; entry = entry->next) {
    HidDeviceInfo info;
    // The text is copied because the entries are freed below; a std::string cannot be assigned
    // from null, so a missing path stays empty.
    if (entry->path != nullptr) info.path = entry->path;
    info.usagePage = entry->usage_page;
    info.product = DeviceText(entry->product_string);
    result.push_back(std::move(info));
  }
  hid_free_enumeration(list);
  return result;
}

std::unique_ptr<HidDevice> HidapiTransport::open(const std::string& path) {
  if (!EnsureHidInit()) {
    SetError("hid_init failed");
    return nullptr;
  }
  std::string error;
  {
    std::lock_guard<std::mutex> lock(HidGlobalMutex());
    hid_device* device = hid_open_path(path.c_str());
    if (device != nullptr) {
      hid_set_nonblocking(device, 0);
      return std::make_unique<HidapiDevice>(device);
    }
    // Fetched while the lock is still held; SetError waits until after the block so that the two
    // locks do not nest.
    error = GlobalErrorText();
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
