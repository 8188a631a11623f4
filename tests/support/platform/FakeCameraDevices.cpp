/*
 * Hands out captures for a list of named cameras and pushes pictures into whichever capture
 * started last. OpenCapture creates a capture, its Start installs the callback and makes it the
 * owner's running one, and Feed or the capture's own thread then goes through DeliverLocked, which
 * paints the shared buffer and calls the callback. deliver_mutex_ covers that whole path, while
 * mutex_ guards the settings and counters. Where both are held, deliver_mutex_ is taken first.
 * Captures keep a raw pointer to the owner and use it when they close, so the owner must outlive
 * them.
 */
#include "support/platform/FakeCameraDevices.h"

#include <chrono>

namespace qvtest {

class FakeCameraDevices::Capture : public CameraCapture {
 public:
  Capture(FakeCameraDevices* owner, int32_t width, int32_t height)
      : owner_(owner), width_(width), height_(height) {}
  ~Capture() override { Stop(); }

  int32_t width() const override { return width_; }
  int32_t height() const override { return height_; }

  // A capture starts once: a second Start, or one after Stop, returns kFailed and changes nothing.
  // Starting takes over running_ from a capture that started earlier, which then gets no more
  // pictures.
  CameraOutcome Start(Callback callback) override {
    int interval = 0;
    {
      std::lock_guard<std::mutex> lock(wake_mutex_);
      if (started_ || stopped_) return CameraOutcome::kFailed;
      started_ = true;
    }
    {
      // The callback and running_ are set before the thread exists, so its first delivery finds
      // both in place.
      std::lock_guard<std::mutex> deliver(owner_->deliver_mutex_);
      callback_ = std::move(callback);
      owner_->running_ = this;
    }
    {
      std::lock_guard<std::mutex> lock(owner_->mutex_);
      // Read once per start, so a later SetAutoInterval affects only captures started after it.
      interval = owner_->auto_ms_;
    }
    owner_->Record("start");
    if (interval > 0) thread_ = std::thread([this, interval] { Run(interval); });
    return CameraOutcome::kOk;
  }

  // The first call does the closing and later ones return kOk at once, so an explicit Stop
  // followed by the destructor records one "close" and lowers open_now_ once. It must not be
  // called from the frame callback: that runs under deliver_mutex_, which this method takes too.
  CameraOutcome Stop() override {
    {
      std::lock_guard<std::mutex> lock(wake_mutex_);
      if (stopped_) return CameraOutcome::kOk;
      stopped_ = true;
      wake_.notify_all();
    }
    // Joined with no lock held, because Run needs both wake_mutex_ and deliver_mutex_ to finish
    // its last round.
    if (thread_.joinable()) thread_.join();
    {
      std::lock_guard<std::mutex> deliver(owner_->deliver_mutex_);
      // Another capture may have started since, or Fail may have cleared the pointer, so only this
      // capture's own entry is removed.
      if (owner_->running_ == this) owner_->running_ = nullptr;
      callback_ = nullptr;
    }
    {
      std::lock_guard<std::mutex> lock(owner_->mutex_);
      --owner_->open_now_;
    }
    owner_->Record("close");
    return CameraOutcome::kOk;
  }

  // Under the owner's deliver_mutex_.
  void DeliverLocked(const CameraFrame& frame) {
    if (callback_) callback_(frame);
  }

 private:
  // Delivers a picture per interval until Stop, numbering them from 1 for each capture. The wait
  // comes first, so the first picture arrives one interval after the start.
  void Run(int interval) {
    uint32_t number = 0;
    std::unique_lock<std::mutex> lock(wake_mutex_);
    // Catches a Stop that came during a delivery, when this thread was not waiting and missed the
    // notification.
    while (!stopped_) {
      wake_.wait_for(lock, std::chrono::milliseconds(interval));
      if (stopped_) break;
      // Released during the delivery so that Stop can set stopped_ without waiting for the
      // callback.
      lock.unlock();
      {
        std::lock_guard<std::mutex> deliver(owner_->deliver_mutex_);
        // The number advances only while this capture is the running one, so skipped rounds leave
        // no gap in the sequence.
        if (owner_->running_ == this) owner_->DeliverLocked(++number);
      }
      lock.lock();
    }
  }

  FakeCameraDevices* const owner_;
  const int32_t width_;
  const int32_t height_;
  Callback callback_;  // guarded by the owner's deliver_mutex_
  std::mutex wake_mutex_;
  std::condition_variable wake_;
  bool started_ = false;  // guarded by wake_mutex_
  bool stopped_ = false;  // guarded by wake_mutex_
  std::thread thread_;
};

FakeCameraDevices::FakeCameraDevices() = default;

FakeCameraDevices::~FakeCameraDevices() = default;

// The split is at width / 2 rounded down: with width 5, columns 0 and 1 are white and 2 to 4
// black.
void FakeCameraDevices::PaintHalves(uint32_t, uint8_t* bgra, int32_t width, int32_t height) {
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      // Widened to size_t before multiplying, so the offset is not computed in 32-bit arithmetic.
      uint8_t* p = bgra + (static_cast<size_t>(y) * width + x) * 4;
      const uint8_t v = x < width / 2 ? 255 : 0;
      p[0] = v;
      p[1] = v;
      p[2] = v;
      p[3] = 255;
    }
  }
}

void FakeCameraDevices::Add(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  names_.push_back(name);
}

void FakeCameraDevices::SetPainter(Painter painter) {
  std::lock_guard<std::mutex> lock(mutex_);
  painter_ = std::move(painter);
}

void FakeCameraDevices::SetFrameSize(int32_t width, int32_t height) {
  std::lock_guard<std::mutex> lock(mutex_);
  frame_width_ = width;
  frame_height_ = height;
}

void FakeCameraDevices::SetAutoInterval(int ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto_ms_ = ms;
}

void FakeCameraDevices::FailOpen(bool fail) {
  std::lock_guard<std::mutex> lock(mutex_);
  fail_open_ = fail;
}

void FakeCameraDevices::Record(const std::string& event) {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.push_back(event);
}

CameraOutcome FakeCameraDevices::ListDevices(std::vector<CameraDeviceInfo>* devices) {
  std::lock_guard<std::mutex> lock(mutex_);
  devices->clear();
  for (size_t i = 0; i < names_.size(); ++i) {
    devices->push_back({"fake" + std::to_string(i), names_[i]});
  }
  return CameraOutcome::kOk;
}

// An empty name picks the first camera added; otherwise the name must match exactly. The lookup
// comes before the FailOpen check, so an unknown name gives kNotAvailable even while opens are set
// to fail. Failed opens are neither counted nor recorded.
std::unique_ptr<CameraCapture> FakeCameraDevices::OpenCapture(const std::string& name,
                                                              int32_t width, int32_t height,
                                                              CameraOutcome* outcome) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string chosen;
  for (const std::string& camera : names_) {
    if (name.empty() || camera == name) {
      chosen = camera;
      break;
    }
  }
  if (chosen.empty()) {
    *outcome = CameraOutcome::kNotAvailable;
    return nullptr;
  }
  if (fail_open_) {
    *outcome = CameraOutcome::kFailed;
    return nullptr;
  }
  ++opens_;
  // Lowered again by the capture's Stop, whether or not it was ever started.
  ++open_now_;
  events_.push_back("open " + chosen + " " + std::to_string(width) + "x" +
                    std::to_string(height));
  *outcome = CameraOutcome::kOk;
  return std::make_unique<Capture>(this, width, height);
}

// Paints and delivers one picture. The caller holds deliver_mutex_, which keeps running_ and
// picture_ stable until the callback returns.
bool FakeCameraDevices::DeliverLocked(uint32_t number) {
  if (running_ == nullptr) return false;
  Painter painter;
  int32_t width = running_->width();
  int32_t height = running_->height();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copied so that the painter runs without mutex_ and may itself call methods that take it.
    painter = painter_;
    // Both sides must be positive for the override to apply: 320 x 0 still gives the size asked
    // for.
    if (frame_width_ > 0 && frame_height_ > 0) {
      width = frame_width_;
      height = frame_height_;
    }
    // Counted before the callback runs, so a callback that reads Delivered() sees its own picture
    // included.
    ++delivered_;
  }
  // Every byte is painted below: the picture is only sized, not cleared.
  picture_.resize(static_cast<size_t>(width) * height * 4);
  if (painter) {
    painter(number, picture_.data(), width, height);
  } else {
    for (size_t i = 0; i < picture_.size(); i += 4) {
      // Number 66051 (0x010203) gives B 3, G 2, R 1. Bits above the 24th are dropped, so numbers
      // 2^24 apart look the same.
      picture_[i] = static_cast<uint8_t>(number);
      picture_[i + 1] = static_cast<uint8_t>(number >> 8);
      picture_[i + 2] = static_cast<uint8_t>(number >> 16);
      picture_[i + 3] = 255;
    }
  }
  CameraFrame frame;
  frame.sequence = number;
  // Points into the shared buffer, which the next delivery overwrites; a callback that keeps the
  // picture must copy it.
  frame.data = picture_.data();
  frame.width = width;
  frame.height = height;
  frame.bytesPerRow = width * 4;
  running_->DeliverLocked(frame);
  return true;
}

bool FakeCameraDevices::Feed(uint32_t number) {
  std::lock_guard<std::mutex> deliver(deliver_mutex_);
  return DeliverLocked(number);
}

// Sends a frame that carries only the status, without counting it in delivered_. IsOpen stays true
// until the capture's Stop.
bool FakeCameraDevices::Fail(int error) {
  std::lock_guard<std::mutex> deliver(deliver_mutex_);
  if (running_ == nullptr) return false;
  CameraFrame frame;
  frame.status = error;
  running_->DeliverLocked(frame);
  // The capture has ended: nothing more is delivered; its Stop still closes it.
  running_ = nullptr;
  return true;
}

std::vector<std::string> FakeCameraDevices::Events() {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

int FakeCameraDevices::Opens() {
  std::lock_guard<std::mutex> lock(mutex_);
  return opens_;
}

bool FakeCameraDevices::IsOpen() {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_now_ > 0;
}

uint32_t FakeCameraDevices::Delivered() {
  std::lock_guard<std::mutex> lock(mutex_);
  return delivered_;
}

}  // namespace qvtest
