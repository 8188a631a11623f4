// UsbWatcher over libudev. attached() enumerates "usb"/"usb_device" devices with a
// udev context of its own. start() opens a udev monitor (filtered the same way),
// then enumerates to learn the syspaths already present, then runs a thread
// ("UsbWatcher") that polls the monitor and a wake eventfd. Only the action "add"
// reports an arrival (an "add" of a syspath already known, which the monitor can
// replay from the moment before the enumeration, reports nothing); only "remove"
// reports a removal, with the ids and name remembered for that syspath. A removal
// of a syspath never seen is ignored (logged): udev no longer has its attributes.
//
// Threading: attached() from any thread; start() and stop() from one thread, never
// from a callback. Callbacks run on the watcher's thread; stop() wakes it and waits
// at most kUsbWatcherStopTimeoutMs for a callback in progress (then it leaves the
// thread to end on its own, with no further callback).
#pragma once

#include <memory>
#include <thread>

#include "platform/UsbWatcher.h"

class UdevUsbWatcher final : public UsbWatcher {
 public:
  UdevUsbWatcher();
  ~UdevUsbWatcher() override;

  std::vector<UsbDeviceInfo> attached() override;
  bool start(Callback onAdded, Callback onRemoved) override;
  void stop() override;

  // The state the watcher's thread shares with stop(); outlives this object when
  // stop() gives up waiting.
  struct Watch;

 private:
  std::shared_ptr<Watch> watch_;
  std::thread thread_;
};
