/*
 * Serves captures by drawing numbered patterns into buffers from its own list, with faults and
 * signals a test can switch on. The setters leave their wishes in state under mutex_;
 * CaptureFrameToFrameBuffer takes a copy of them, then draws, reports the row pitch and runs the
 * hook with the lock released, and locks again to publish the result. A lock failure travels from
 * the reader's flag to the drawn buffer, whose next Lock then gives null.
 */
#include "support/media/SyntheticFrameReader.h"

#include <atomic>
#include <chrono>

#include "support/media/FramePattern.h"

namespace qvtest {

namespace {

// A buffer whose next Lock can be made to give null once.
class FailableFrameBuffer : public MacVideoFrameBuffer {
 public:
  explicit FailableFrameBuffer(int32_t rowAlignment) : MacVideoFrameBuffer(rowAlignment) {}
  void* Lock() override {
    // The exchange clears the flag as it reads it, so one request fails one Lock and the next
    // reaches the base class.
    if (fail_next_lock_.exchange(false)) return nullptr;
    return MacVideoFrameBuffer::Lock();
  }
  void FailNextLock() { fail_next_lock_ = true; }

 private:
  std::atomic<bool> fail_next_lock_{false};
};

}  // namespace

// Makes each new buffer a FailableFrameBuffer, which the static_cast in CaptureFrameToFrameBuffer
// relies on.
class SyntheticFrameReader::FailableList : public MacVideoFrameBufferList {
 public:
  explicit FailableList(int32_t rowAlignment) : MacVideoFrameBufferList(rowAlignment) {}

 protected:
  MacVideoFrameBuffer* NewBuffer(int32_t rowAlignment) override {
    return new FailableFrameBuffer(rowAlignment);
  }
};

SyntheticFrameReader::SyntheticFrameReader(int frameWidth, int frameHeight, int rowAlignment)
    : frame_size_{0, 0, static_cast<float>(frameWidth), static_cast<float>(frameHeight)},
      list_(std::make_unique<FailableList>(rowAlignment)) {}

SyntheticFrameReader::~SyntheticFrameReader() = default;

VSFrameBufferList* SyntheticFrameReader::GetFrameBufferList() { return list_.get(); }

MacVideoFrameBufferList& SyntheticFrameReader::Buffers() { return *list_; }

void SyntheticFrameReader::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++starts_;
}

void SyntheticFrameReader::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++stops_;
}

QVSRect SyntheticFrameReader::GetFrameSize() {
  std::lock_guard<std::mutex> lock(mutex_);
  return frame_size_;
}

bool SyntheticFrameReader::CaptureFrameToFrameBuffer(VSFrameBuffer* buffer,
                                                     const QVSRect& dstRect,
                                                     const QVSRect& srcRect,
                                                     const QVSRect& drwRect) {
  Capture capture{buffer, dstRect, srcRect, drwRect, -1};
  bool fail_lock = false;
  bool report_pitch = false;
  std::function<void(const Capture&)> hook;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A null buffer is refused like a NO answer. A refusal uses up neither a frame number nor a
    // pending lock failure, so the drawn numbers have no gaps.
    if (answer_ && buffer != nullptr) {
      capture.frameNumber = next_frame_++;
      fail_lock = fail_next_lock_;
      fail_next_lock_ = false;
      report_pitch = report_row_pitch_;
    }
    // Copied so that it can run unlocked: the hook may call the reader's setters and counters,
    // even replace itself.
    hook = on_capture_;
  }
  uint32_t pitch = 0;
  if (capture.frameNumber >= 0) {
    // The list makes every buffer it hands out.
    auto* target = static_cast<FailableFrameBuffer*>(buffer);
    const MacVideoFrameBuffer::PixelBuffer pixels = target->GetPixelBuffer();
    // With equal sizes drwRect is ignored. A 1280x720 source for a 640x480 destination is drawn
    // into drwRect instead, for example 640x360 at (0, 60).
    const bool same_size = srcRect.width == dstRect.width && srcRect.height == dstRect.height;
    const PatternRect area =
        same_size ? PatternRect{0, 0, static_cast<int>(srcRect.width), static_cast<int>(srcRect.height)}
                  : PatternRect{static_cast<int>(drwRect.x), static_cast<int>(drwRect.y),
                                static_cast<int>(drwRect.width), static_cast<int>(drwRect.height)};
    DrawFramePattern(pixels.data, pixels.width, pixels.height, pixels.bytesPerRow, area,
                     capture.frameNumber);
    // Set on the buffer only after the drawing, so that the failure is left for whoever locks the
    // finished frame.
    if (fail_lock) target->FailNextLock();
    pitch = static_cast<uint32_t>(pixels.bytesPerRow);
  }
  if (report_pitch) {
    bool changed = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // reported_pitch_ starts at 0, so the first real pitch counts as a change: pitches 5120,
      // 5120, 7680 emit twice.
      changed = pitch != reported_pitch_;
      reported_pitch_ = pitch;
    }
    if (changed) EmitRowPitch(pitch);
  }
  // Runs for refused captures too, with frameNumber -1. The capture is counted only afterwards, so
  // WaitForCaptures does not wake before the hook is done.
  if (hook) hook(capture);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++captures_;
    last_ = capture;
  }
  captured_.notify_all();
  return capture.frameNumber >= 0;
}

// Only the lowest bit decides, so flags 3 also means begin; displayId plays no part.
void SyntheticFrameReader::OnReconfigure(uint32_t displayId, uint32_t flags) {
  EmitCode((flags & 1) != 0 ? kReconfigBegin : kReconfigEnd);
}

bool SyntheticFrameReader::EnableBlankFrame(bool enable) {
  std::lock_guard<std::mutex> lock(mutex_);
  blank_calls_.push_back(enable);
  return false;
}

// Changes only what GetFrameSize answers. No code is emitted, so a test that wants the change
// announced calls EmitCode itself.
void SyntheticFrameReader::SetFrameSize(int width, int height) {
  std::lock_guard<std::mutex> lock(mutex_);
  frame_size_ = {0, 0, static_cast<float>(width), static_cast<float>(height)};
}

void SyntheticFrameReader::EmitCode(int code) { EmitReconfig(code, nullptr); }

void SyntheticFrameReader::EmitRowPitch(uint32_t pitch) {
  // The receiver gets a pointer to this local, which ends with the call; it must copy the number,
  // not keep the pointer.
  uint32_t value = pitch;
  EmitReconfig(kReconfigRowPitch, &value);
}

// The last reported pitch is kept when this is switched off and on, so an unchanged pitch is not
// reported again.
void SyntheticFrameReader::SetReportRowPitch(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  report_row_pitch_ = on;
}

void SyntheticFrameReader::SetCaptureAnswer(bool yes) {
  std::lock_guard<std::mutex> lock(mutex_);
  answer_ = yes;
}

// The request waits through refused captures until a frame is drawn. Repeated calls before that
// still fail only one frame.
void SyntheticFrameReader::FailLockOfNextFrame() {
  std::lock_guard<std::mutex> lock(mutex_);
  fail_next_lock_ = true;
}

void SyntheticFrameReader::SetOnCapture(std::function<void(const Capture&)> hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  on_capture_ = std::move(hook);
}

int SyntheticFrameReader::CaptureCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return captures_;
}

bool SyntheticFrameReader::WaitForCaptures(int count, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return captured_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&] { return captures_ >= count; });
}

// Before the first capture this gives the defaults, a null buffer and number -1; a refused capture
// also has -1 but keeps the buffer it was passed.
SyntheticFrameReader::Capture SyntheticFrameReader::LastCapture() {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_;
}

int SyntheticFrameReader::StartCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return starts_;
}

int SyntheticFrameReader::StopCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stops_;
}

std::vector<bool> SyntheticFrameReader::BlankFrameCalls() {
  std::lock_guard<std::mutex> lock(mutex_);
  return blank_calls_;
}

}  // namespace qvtest
