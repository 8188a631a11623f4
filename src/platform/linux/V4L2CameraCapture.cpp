/*
 * Takes a camera from device node to delivered pictures: Open checks the asked size, Setup settles
 * the format and queues mapped buffers, and Start switches streaming on and launches Run. Run
 * dequeues a buffer, lets Deliver check it, convert it and call the callback, then queues it back.
 * The driver's frame size is kept apart from the asked size, since the two may differ. Stop
 * signals the thread through quit_ and joins it before the device is released; a stopped capture
 * cannot be started again.
 */
#include "platform/linux/V4L2CameraCapture.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/Logging.h"

// errno stays as the last attempt left it, so callers can read it after a negative result.
int V4L2Ioctl(int fd, unsigned long request, void* argument) {
  int result = 0;
  do {
    result = ioctl(fd, request, argument);
  } while (result < 0 && errno == EINTR);
  return result;
}

namespace {

bool V4L2SideOk(uint32_t side) {
  return side >= 1 && side <= static_cast<uint32_t>(kCameraMaxSide);
}

// The lowest byte is the first character: 0x56595559 gives 0x59 'Y', 0x55 'U', 0x59 'Y', 0x56 'V'.
// Bytes outside printable ASCII become '?', which keeps control characters out of the log.
std::string V4L2FourCC(uint32_t code) {
  std::string text(4, ' ');
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>((code >> (8 * i)) & 0xFF);
    text[i] = c >= 32 && c < 127 ? c : '?';
  }
  return text;
}

}  // namespace

std::unique_ptr<V4L2CameraCapture> V4L2CameraCapture::Open(const std::string& path,
                                                           int32_t width, int32_t height) {
  if (width < 1 || width > kCameraMaxSide || height < 1 || height > kCameraMaxSide) {
    LOG(LS_ERROR) << "V4L2: no pictures of " << width << "x" << height;
    return nullptr;
  }
  // Non-blocking, so that VIDIOC_DQBUF answers EAGAIN when no frame is ready instead of holding
  // the thread, and with it Stop, until one comes.
  const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    LOG(LS_ERROR) << "V4L2: cannot open " << path << ": " << std::strerror(errno);
    return nullptr;
  }
  std::unique_ptr<V4L2CameraCapture> capture(new V4L2CameraCapture(path, fd, width, height));
  // The object already owns the descriptor here: when Setup fails, the destructor closes it and
  // unmaps whatever was mapped so far.
  if (!capture->Setup()) return nullptr;
  return capture;
}

V4L2CameraCapture::V4L2CameraCapture(std::string path, int fd, int32_t width, int32_t height)
    : path_(std::move(path)), width_(width), height_(height), fd_(fd) {}

V4L2CameraCapture::~V4L2CameraCapture() {
  Stop();
  Release();
}

bool V4L2CameraCapture::Setup() {
  bool yuyv = false;
  bool mjpeg = false;
  // The driver ends its list by refusing the first index past it; the limit of 64 bounds the loop
  // for one that does not.
  for (uint32_t i = 0; i < 64; ++i) {
    v4l2_fmtdesc desc {};
    desc.index = i;
    desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (V4L2Ioctl(fd_, VIDIOC_ENUM_FMT, &desc) < 0) break;
    yuyv = yuyv || desc.pixelformat == V4L2_PIX_FMT_YUYV;
    mjpeg = mjpeg || desc.pixelformat == V4L2_PIX_FMT_MJPEG;
  }
  if (!yuyv && !mjpeg) {
    LOG(LS_ERROR) << "V4L2: " << path_ << " offers neither YUYV nor MJPEG";
    return false;
  }
  v4l2_format format {};
  format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  format.fmt.pix.width = static_cast<uint32_t>(width_);
  format.fmt.pix.height = static_cast<uint32_t>(height_);
  format.fmt.pix.pixelformat = yuyv ? V4L2_PIX_FMT_YUYV : V4L2_PIX_FMT_MJPEG;
  format.fmt.pix.field = V4L2_FIELD_ANY;
  // The driver writes its own choice back into format, and both size and pixel format may differ
  // from the request, so the code below goes by the answer.
  if (V4L2Ioctl(fd_, VIDIOC_S_FMT, &format) < 0) {
    LOG(LS_ERROR) << "V4L2: " << path_ << " refuses its format (VIDIOC_S_FMT): "
                  << std::strerror(errno);
    return false;
  }
  const v4l2_pix_format& pix = format.fmt.pix;
  if (pix.pixelformat == V4L2_PIX_FMT_YUYV) {
    format_ = CameraPixelFormat::kYUYV;
  } else if (pix.pixelformat == V4L2_PIX_FMT_MJPEG) {
    format_ = CameraPixelFormat::kMJPEG;
  } else {
    LOG(LS_ERROR) << "V4L2: " << path_ << " answers the format " << V4L2FourCC(pix.pixelformat);
    return false;
  }
  // A YUYV pixel takes 2 bytes, so a width of 640 needs rows of at least 1280 bytes; longer,
  // padded rows are accepted. MJPEG data is compressed and has no such rows, so its bytesperline
  // is not checked.
  if (!V4L2SideOk(pix.width) || !V4L2SideOk(pix.height) ||
      (format_ == CameraPixelFormat::kYUYV &&
       (pix.bytesperline / 2 < pix.width ||
        pix.bytesperline > 4 * static_cast<uint32_t>(kCameraMaxSide)))) {
    LOG(LS_ERROR) << "V4L2: " << path_ << " answers frames of " << pix.width << "x" << pix.height
                  << " with rows of " << pix.bytesperline << " bytes";
    return false;
  }
  frame_width_ = static_cast<int32_t>(pix.width);
  frame_height_ = static_cast<int32_t>(pix.height);
  bytes_per_line_ = static_cast<int32_t>(pix.bytesperline);

  v4l2_requestbuffers request {};
  request.count = kBufferCount;
  request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  request.memory = V4L2_MEMORY_MMAP;
  // The driver may grant another number of buffers than asked for and writes it into
  // request.count; the loop below follows that number.
  if (V4L2Ioctl(fd_, VIDIOC_REQBUFS, &request) < 0 || request.count < 1 ||
      request.count > kMaxBuffers) {
    LOG(LS_ERROR) << "V4L2: " << path_ << " gives no usable buffers (VIDIOC_REQBUFS, "
                  << request.count << "): " << std::strerror(errno);
    return false;
  }
  for (uint32_t i = 0; i < request.count; ++i) {
    v4l2_buffer buffer {};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.index = i;
    if (V4L2Ioctl(fd_, VIDIOC_QUERYBUF, &buffer) < 0 || buffer.length == 0) {
      LOG(LS_ERROR) << "V4L2: " << path_ << " buffer " << i << " (VIDIOC_QUERYBUF): "
                    << std::strerror(errno);
      return false;
    }
    void* data = mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_,
                      buffer.m.offset);
    if (data == MAP_FAILED) {
      LOG(LS_ERROR) << "V4L2: " << path_ << " buffer " << i << " cannot be mapped: "
                    << std::strerror(errno);
      return false;
    }
    // Recorded before the buffer is queued, so that Release unmaps it even when VIDIOC_QBUF fails.
    // The position in mappings_ equals the driver's buffer index, which Deliver relies on.
    mappings_.push_back({data, buffer.length});
    if (V4L2Ioctl(fd_, VIDIOC_QBUF, &buffer) < 0) {
      LOG(LS_ERROR) << "V4L2: " << path_ << " buffer " << i << " (VIDIOC_QBUF): "
                    << std::strerror(errno);
      return false;
    }
  }
  // Four bytes for each pixel of the asked size: 640 x 480 takes 1,228,800 bytes. Allocated once
  // here, then overwritten by each converted frame.
  picture_.assign(static_cast<size_t>(width_) * static_cast<size_t>(height_) * 4, 0);
  LOG(LS_INFO) << "V4L2: " << path_ << " opened: "
               << (format_ == CameraPixelFormat::kYUYV ? "YUYV " : "MJPEG ") << frame_width_ << "x"
               << frame_height_ << ", " << mappings_.size() << " buffers";
  return true;
}

// Succeeds at most once per object. When VIDIOC_STREAMON fails, started_ stays false, so a later
// call may try again.
CameraOutcome V4L2CameraCapture::Start(Callback callback) {
  std::lock_guard<std::mutex> lock(control_mutex_);
  if (started_ || stopped_ || fd_ < 0) return CameraOutcome::kFailed;
  v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (V4L2Ioctl(fd_, VIDIOC_STREAMON, &type) < 0) {
    LOG(LS_ERROR) << "V4L2: " << path_ << " does not stream (VIDIOC_STREAMON): "
                  << std::strerror(errno);
    return CameraOutcome::kFailed;
  }
  // Must be set before the thread exists, because the thread reads callback_ without a lock.
  callback_ = std::move(callback);
  started_ = true;
  thread_ = std::thread([this] { Run(); });
  return CameraOutcome::kOk;
}

// The join comes before VIDIOC_STREAMOFF and Release, as the thread still uses the descriptor and
// the mappings until it ends. Without a Start there is no thread to join, and the device is just
// released; a repeated call returns kOk at once.
CameraOutcome V4L2CameraCapture::Stop() {
  std::lock_guard<std::mutex> lock(control_mutex_);
  if (stopped_) return CameraOutcome::kOk;
  stopped_ = true;
  quit_.store(true);
  // Bounded: the thread looks at quit_ after every poll slice and frame.
  if (thread_.joinable()) thread_.join();
  if (started_) {
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    V4L2Ioctl(fd_, VIDIOC_STREAMOFF, &type);
  }
  Release();
  return CameraOutcome::kOk;
}

// Can be called twice: the emptied list and the fd_ of -1 leave the second call nothing to do, as
// happens when the destructor follows Stop.
void V4L2CameraCapture::Release() {
  for (const Mapping& mapping : mappings_) munmap(mapping.data, mapping.length);
  mappings_.clear();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

// Called on the capture thread, and Run returns right after it, so no frame follows the one that
// carries the error in status.
void V4L2CameraCapture::End(int error, const std::string& where) {
  LOG(LS_ERROR) << "V4L2: " << path_ << " capture ended (" << where
                << "): " << std::strerror(error);
  CameraFrame frame;
  frame.status = error;
  callback_(frame);
}

// The result is false in each case, so that Deliver can return it directly. drop_logged_ is not
// reset, and needs no lock because the capture thread alone uses it.
bool V4L2CameraCapture::DropFrame(const std::string& why) {
  if (!drop_logged_) {
    drop_logged_ = true;
    LOG(LS_WARNING) << "V4L2: " << path_ << ": frame dropped: " << why
                    << " (later drops are not logged)";
  }
  return false;
}

bool V4L2CameraCapture::Deliver(uint32_t index, uint32_t bytesUsed, uint32_t flags) {
  if (index >= mappings_.size()) return DropFrame("buffer index " + std::to_string(index));
  if ((flags & V4L2_BUF_FLAG_ERROR) != 0) return DropFrame("the driver marks it bad");
  const Mapping& mapping = mappings_[index];
  if (bytesUsed > mapping.length) {
    return DropFrame(std::to_string(bytesUsed) + " bytes used in a buffer of " +
                     std::to_string(mapping.length));
  }
  // With rows of 1280 bytes and 480 lines a frame needs 614,400 bytes; a shorter one would end
  // before its last row. The product is taken in 64 bits so that it cannot wrap.
  if (format_ == CameraPixelFormat::kYUYV &&
      static_cast<uint64_t>(bytesUsed) <
          static_cast<uint64_t>(bytes_per_line_) * static_cast<uint64_t>(frame_height_)) {
    return DropFrame("a YUYV frame of " + std::to_string(bytesUsed) + " bytes");
  }
  if (!converter_.Convert(format_, static_cast<const uint8_t*>(mapping.data), bytesUsed,
                          frame_width_, frame_height_, bytes_per_line_, picture_.data(), width_,
                          height_, width_ * 4)) {
    return false;
  }
  CameraFrame frame;
  // Counts delivered pictures from 1; a dropped frame leaves no gap in the numbers.
  frame.sequence = ++sequence_;
  // Points into picture_, which the next frame overwrites: a callback that wants to keep the
  // pixels has to copy them before it returns.
  frame.data = picture_.data();
  frame.width = width_;
  frame.height = height_;
  frame.bytesPerRow = width_ * 4;
  callback_(frame);
  return true;
}

void V4L2CameraCapture::Run() {
  pthread_setname_np(pthread_self(), "qv-camera");
  while (!quit_.load()) {
    pollfd poller {fd_, POLLIN, 0};
    const int ready = poll(&poller, 1, kPollSliceMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      End(errno, "poll");
      return;
    }
    if (ready == 0) continue;
    if ((poller.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
      // poll reports these conditions in revents without setting errno, so EIO is passed instead.
      End(EIO, "poll");
      return;
    }
    if ((poller.revents & POLLIN) == 0) continue;
    v4l2_buffer buffer {};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    if (V4L2Ioctl(fd_, VIDIOC_DQBUF, &buffer) < 0) {
      // Being woken without a frame to take is no device error; the loop polls again.
      if (errno == EAGAIN) continue;
      End(errno, "VIDIOC_DQBUF");
      return;
    }
    // The result is not needed, since a dropped buffer goes back to the driver like a delivered
    // one. Queueing it only after Deliver keeps the driver from writing into it during the
    // conversion.
    Deliver(buffer.index, buffer.bytesused, buffer.flags);
    // A buffer the driver does not own cannot go back.
    if (buffer.index >= mappings_.size()) continue;
    if (V4L2Ioctl(fd_, VIDIOC_QBUF, &buffer) < 0) {
      End(errno, "VIDIOC_QBUF");
      return;
    }
  }
}
