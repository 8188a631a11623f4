// One open V4L2 camera: YUYV when the device offers it, else MJPEG; the size asked
// for is proposed with VIDIOC_S_FMT and the driver's answer taken; 4 mmap buffers
// are asked for. Its thread "qv-camera" waits for frames in poll slices of at most
// kPollSliceMs (so Stop ends it within one slice and a conversion), converts each
// into the BGRA picture of the asked size (CameraFrameConverter) and hands it to
// the callback.
//
// The driver's answers are checked: sizes 1..kCameraMaxSide, YUYV rows of at least
// 2 × width bytes, a buffer count of 1..kMaxBuffers; per dequeued buffer an index
// below the count, no V4L2_BUF_FLAG_ERROR, bytesused within the mapping and, for
// YUYV, at least rows × height. A bad frame is dropped (the first one of a
// capture logged) and its buffer queued again.
//
// A device error (the node gone: ENODEV; EIO; POLLERR, POLLHUP) ends the thread
// with one log line and a last callback carrying the error; the device stays open
// until Stop.
//
// Threading: Start and Stop from any thread, one at a time (a lock); the callback
// on the capture thread; Stop must not be called from the callback.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/CameraDevices.h"
#include "platform/CameraFrameConverter.h"

// ioctl, again while interrupted by a signal.
int V4L2Ioctl(int fd, unsigned long request, void* argument);

class V4L2CameraCapture : public CameraCapture {
 public:
  static constexpr int kPollSliceMs = 100;
  static constexpr uint32_t kBufferCount = 4;
  static constexpr uint32_t kMaxBuffers = 32;

  // Opens |path| and sets it up for |width| × |height| pictures; null (logged)
  // when it cannot be.
  static std::unique_ptr<V4L2CameraCapture> Open(const std::string& path, int32_t width,
                                                 int32_t height);
  ~V4L2CameraCapture() override;

  int32_t width() const override { return width_; }
  int32_t height() const override { return height_; }
  CameraOutcome Start(Callback callback) override;
  CameraOutcome Stop() override;

 private:
  struct Mapping {
    void* data = nullptr;
    size_t length = 0;
  };

  V4L2CameraCapture(std::string path, int fd, int32_t width, int32_t height);
  // False (logged) when the device cannot be set up.
  bool Setup();
  void Run();
  // Checks and converts one dequeued buffer; false when it was dropped.
  bool Deliver(uint32_t index, uint32_t bytesUsed, uint32_t flags);
  // The last callback, after one log line.
  void End(int error, const std::string& where);
  bool DropFrame(const std::string& why);
  void Release();

  const std::string path_;
  const int32_t width_;
  const int32_t height_;
  int fd_;

  // Set up by Open, then read by the capture thread only.
  CameraPixelFormat format_ = CameraPixelFormat::kYUYV;
  int32_t frame_width_ = 0;
  int32_t frame_height_ = 0;
  int32_t bytes_per_line_ = 0;
  std::vector<Mapping> mappings_;
  std::vector<uint8_t> picture_;
  CameraFrameConverter converter_;
  Callback callback_;
  uint32_t sequence_ = 0;
  bool drop_logged_ = false;

  std::mutex control_mutex_;
  bool started_ = false;  // guarded by control_mutex_
  bool stopped_ = false;  // guarded by control_mutex_
  std::thread thread_;    // guarded by control_mutex_
  std::atomic<bool> quit_{false};
};
