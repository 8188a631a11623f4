// CameraDevices of a test's own making: named cameras whose captures deliver
// numbered pictures, fed by hand (the test's thread plays the capture thread) or,
// with an interval, by a thread of the capture's own. Opens, starts and closes are
// recorded.
//
// A picture is painted by the painter, which writes every byte (default: every
// pixel's B, G, R the low, middle and high byte of its number, alpha 255), at the
// size asked for or the one SetFrameSize gives.
//
// Threading: every call is safe from any thread. Deliveries are serialised with
// each other and with a capture's Stop, so no callback runs once Stop returned.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/CameraDevices.h"

namespace qvtest {

class FakeCameraDevices : public CameraDevices {
 public:
  using Painter =
      std::function<void(uint32_t number, uint8_t* bgra, int32_t width, int32_t height)>;

  FakeCameraDevices();
  ~FakeCameraDevices() override;

  // A painter: left half white, right half black (opaque).
  static void PaintHalves(uint32_t number, uint8_t* bgra, int32_t width, int32_t height);

  // Setup. Cameras are listed in the order added; ids are "fake<N>".
  void Add(const std::string& name);
  void SetPainter(Painter painter);
  // Pictures of this size instead of the one asked for (0 × 0: the asked one).
  void SetFrameSize(int32_t width, int32_t height);
  // > 0: a running capture delivers a picture every |ms| by itself.
  void SetAutoInterval(int ms);
  void FailOpen(bool fail);

  CameraOutcome ListDevices(std::vector<CameraDeviceInfo>* devices) override;
  std::unique_ptr<CameraCapture> OpenCapture(const std::string& name, int32_t width,
                                             int32_t height, CameraOutcome* outcome) override;

  // Delivers picture |number| to the running capture; false when none runs.
  bool Feed(uint32_t number);
  // Ends the running capture with |error| (its last delivery); false when none runs.
  bool Fail(int error);
  // "open <name> <w>x<h>", "start", "close", in order.
  std::vector<std::string> Events();
  int Opens();
  // A capture is open (opened and not yet closed).
  bool IsOpen();
  // Pictures delivered so far.
  uint32_t Delivered();

 private:
  class Capture;

  // Delivers under deliver_mutex_.
  bool DeliverLocked(uint32_t number);
  void Record(const std::string& event);

  std::mutex mutex_;
  std::vector<std::string> names_;  // guarded by mutex_
  Painter painter_;                 // guarded by mutex_
  int32_t frame_width_ = 0;         // guarded by mutex_
  int32_t frame_height_ = 0;        // guarded by mutex_
  int auto_ms_ = 0;                 // guarded by mutex_
  bool fail_open_ = false;          // guarded by mutex_
  std::vector<std::string> events_; // guarded by mutex_
  int opens_ = 0;                   // guarded by mutex_
  int open_now_ = 0;                // guarded by mutex_
  uint32_t delivered_ = 0;          // guarded by mutex_

  // The running capture and its callback; taken for every delivery.
  std::mutex deliver_mutex_;
  Capture* running_ = nullptr;  // guarded by deliver_mutex_
  std::vector<uint8_t> picture_;  // guarded by deliver_mutex_
};

}  // namespace qvtest
