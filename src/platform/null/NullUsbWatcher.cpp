/*
 * USB watcher that lists no devices and refuses to start; both callbacks are discarded, so neither
 * is ever called.
 */
#include "platform/UsbWatcher.h"

namespace {

class NullUsbWatcher final : public UsbWatcher {
 public:
  std::vector<UsbDeviceInfo> attached() override { return {}; }
  bool start(Callback, Callback) override { return false; }
  void stop() override {}
};

}  // namespace

std::unique_ptr<UsbWatcher> MakeNullUsbWatcher() { return std::make_unique<NullUsbWatcher>(); }
