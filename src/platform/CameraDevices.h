// Cameras and their captures: the devices with their names, and captures of one
// camera that deliver 32-bit BGRA pictures of the size asked for.
//
// OpenCameraDevices picks the implementation: V4L2 over the video nodes of a
// folder (V4L2CameraDevices), or the null one, which has no cameras and answers
// kNotAvailable, when the folder cannot be read.
//
// Threading: every call is safe from any thread. A capture's callback runs on the
// capture's own thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The largest side of a picture a camera may report; larger answers are refused.
// Equal to the frame buffers' limit (MacVideoFrameBuffer::kMaxSide).
inline constexpr int32_t kCameraMaxSide = 16384;

enum class CameraOutcome { kOk = 0, kNotAvailable = 1, kFailed = 2 };

struct CameraDeviceInfo {
  // The platform's handle of the device (a V4L2 node's path).
  std::string id;
  // What the device calls itself (V4L2: the card name).
  std::string name;
};

// One delivery of a capture, valid only during the callback.
struct CameraFrame {
  // 0 for a picture. Otherwise the error (an errno value) that ended the capture:
  // the last delivery, nothing else is valid and no callback follows.
  int status = 0;
  // Counts the pictures the capture delivered, from 1.
  uint32_t sequence = 0;
  // BGRA, |bytesPerRow| ≥ width × 4.
  const uint8_t* data = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  int32_t bytesPerRow = 0;
};

// An open camera. Start delivers pictures to the callback until Stop or an error;
// Stop (and the destructor) stop the capture thread, wait for it and close the
// device: no callback runs once it has returned. A stopped capture stays closed.
class CameraCapture {
 public:
  using Callback = std::function<void(const CameraFrame&)>;

  CameraCapture() = default;
  virtual ~CameraCapture() = default;
  CameraCapture(const CameraCapture&) = delete;
  CameraCapture& operator=(const CameraCapture&) = delete;

  // The size of every picture delivered.
  virtual int32_t width() const = 0;
  virtual int32_t height() const = 0;
  // kFailed when it runs already or was stopped.
  virtual CameraOutcome Start(Callback callback) = 0;
  virtual CameraOutcome Stop() = 0;
};

class CameraDevices {
 public:
  CameraDevices() = default;
  virtual ~CameraDevices() = default;
  CameraDevices(const CameraDevices&) = delete;
  CameraDevices& operator=(const CameraDevices&) = delete;

  // The cameras in the platform's order; the first is the default.
  virtual CameraOutcome ListDevices(std::vector<CameraDeviceInfo>* devices) = 0;
  // Opens the camera named |name| (empty: the default) for pictures of |width| ×
  // |height|; null, with |outcome| saying why, when it cannot be opened
  // (kNotAvailable: no such camera).
  virtual std::unique_ptr<CameraCapture> OpenCapture(const std::string& name, int32_t width,
                                                     int32_t height, CameraOutcome* outcome) = 0;
};

// The V4L2 cameras of |dir| (their "video<N>" nodes); the null devices when the
// folder cannot be read (logged).
std::shared_ptr<CameraDevices> OpenCameraDevices(const std::string& dir = "/dev");

// The process-wide cameras, opened at first use over /dev.
std::shared_ptr<CameraDevices> DefaultCameraDevices();
