// A VideoFrameReader that draws the frame pattern (FramePattern.h) instead of a
// screen: each capture that answers YES draws the next frame number (0, 1, 2, ...)
// into the buffer: into the drawing rectangle, or 1:1 at the origin when the source
// and destination sizes agree (as a screen reader does), and black elsewhere.
//
// It reports any frame size (SetFrameSize), owns a MacVideoFrameBufferList (with an
// optional row alignment, for padded rows), and the test can make it
//   - emit codes on SignalReconfig from the calling thread (EmitCode, EmitRowPitch),
//     or have captures report their buffer's row pitch as 107 on the first capture
//     and on every change, as a screen reader does (SetReportRowPitch);
//   - answer NO to every capture (SetCaptureAnswer(false));
//   - hand out a frame whose Lock gives null (FailLockOfNextFrame: the next frame
//     drawn);
//   - act inside a capture (SetOnCapture, run on the capturing thread after the
//     drawing, before the capture returns).
// Every capture call is counted and announced (WaitForCaptures).
//
// Threading: captures run on the stage's thread, the controls and observations on
// any thread; the state has a mutex, which is never held while it emits or runs
// the capture hook. Emissions are serialised by the VideoFrameReader base.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "media/MacVideoFrameBufferList.h"
#include "media/QVSRect.h"
#include "media/VideoFrameReader.h"

namespace qvtest {

class SyntheticFrameReader : public VideoFrameReader {
 public:
  struct Capture {
    VSFrameBuffer* buffer = nullptr;
    QVSRect dst;
    QVSRect src;
    QVSRect drw;
    // The number drawn; -1 when the capture answered NO.
    int frameNumber = -1;
  };

  SyntheticFrameReader(int frameWidth, int frameHeight, int rowAlignment = 0);
  ~SyntheticFrameReader() override;

  void Start() override;
  void Stop() override;
  void Suspend() override {}
  void Resume() override {}
  QVSRect GetFrameSize() override;
  VSFrameBufferList* GetFrameBufferList() override;
  bool CaptureFrameToFrameBuffer(VSFrameBuffer* buffer, const QVSRect& dstRect,
                                 const QVSRect& srcRect, const QVSRect& drwRect) override;
  using VideoFrameReader::Reconfigure;
  void Reconfigure() override {}
  // Flag 1 emits 100 (configuration begins); any other flags emit 104.
  void OnReconfigure(uint32_t displayId, uint32_t flags) override;
  // Recorded; answers NO like the screen reader.
  bool EnableBlankFrame(bool enable) override;

  void SetFrameSize(int width, int height);
  // Emits |code| with null data on the calling thread.
  void EmitCode(int code);
  // Emits 107 with |pitch| on the calling thread.
  void EmitRowPitch(uint32_t pitch);
  void SetReportRowPitch(bool on);
  void SetCaptureAnswer(bool yes);
  void FailLockOfNextFrame();
  void SetOnCapture(std::function<void(const Capture&)> hook);

  // Capture calls so far, refused ones included.
  int CaptureCount();
  // Waits until at least |count| capture calls were made; false at the deadline.
  bool WaitForCaptures(int count, int timeoutMs);
  Capture LastCapture();
  int StartCount();
  int StopCount();
  std::vector<bool> BlankFrameCalls();
  // The reader's frame buffer list (what GetFrameBufferList answers).
  MacVideoFrameBufferList& Buffers();

 private:
  class FailableList;

  std::mutex mutex_;
  std::condition_variable captured_;
  QVSRect frame_size_;               // guarded by mutex_
  bool answer_ = true;               // guarded by mutex_
  bool fail_next_lock_ = false;      // guarded by mutex_
  bool report_row_pitch_ = false;    // guarded by mutex_
  uint32_t reported_pitch_ = 0;      // guarded by mutex_
  int captures_ = 0;                 // guarded by mutex_
  int next_frame_ = 0;               // guarded by mutex_
  int starts_ = 0;                   // guarded by mutex_
  int stops_ = 0;                    // guarded by mutex_
  std::vector<bool> blank_calls_;    // guarded by mutex_
  Capture last_;                     // guarded by mutex_
  std::function<void(const Capture&)> on_capture_;  // guarded by mutex_
  const std::unique_ptr<FailableList> list_;
};

}  // namespace qvtest
