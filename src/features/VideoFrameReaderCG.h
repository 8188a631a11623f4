// The screen reader (facility "VideoFrameReader_Desktop_CoreGraphic"): captures
// one display of the display platform into the frame buffers of its own list. The
// display is the one the display controller names through OnReconfigure (0 until
// then); the controller's layout record (SetDisplays) says where the pointer may be.
//
// Capture (CaptureFrameToFrameBuffer, buffer, D, S, R):
//   1. The display's size differs from the last GetFrameSize: logged, 100 then 104
//      emitted, NO.
//   2. S is cut to the display (a source partly outside keeps its pixels where they
//      belong; wholly outside: NO, logged once).
//   3. Same size as D: the crop is grabbed 1:1 at the buffer's origin (straight
//      from the server when the buffer's rows are as wide as the crop); otherwise
//      it is scaled into R (BgraScaler). The rest of the buffer keeps its content.
//   4. With cursor blending the cursor is drawn premultiplied over, when the
//      pointer lies on the layout's chosen display (root coordinates, edges
//      included), measured from S's origin, scaled and offset as the picture is,
//      and clipped to the buffer.
//   5. The first capture and every change of the buffer's row pitch emit 107.
//
// Codes on SignalReconfig: see VideoFrameReader. OnReconfigure(d, f): f with 0x1
// emits 100; f with none of 0x1F3E does nothing; otherwise d becomes the target,
// its scale factor is read and 104 is emitted.
//
// Lifetime: made by the factory (or with a platform of the caller's), SetDisplays,
// init, then OnReconfigure(d, 1) and (d, 8) by the display controller. init fails
// (logged once) when the platform cannot capture (no X server).
//
// Threading: captures run on the stage's thread (serialised); OnReconfigure on the
// display watcher's (or the capture's own, step 1). The target, the scale factor,
// the last frame size and the row pitch are guarded by a state lock that is never
// held while the signal is emitted; emissions are serialised by the base.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "features/BgraScaler.h"
#include "features/ScreenFrameBufferList.h"
#include "media/VideoFrameReader.h"
#include "platform/CursorSource.h"
#include "platform/DisplayTypes.h"

class DisplayPlatform;
class DisplayServices;
class MacDisplays;
class ScreenGrabber;

inline constexpr char kVideoFrameReaderDesktopName[] = "VideoFrameReader_Desktop_CoreGraphic";

class VideoFrameReaderCG : public VideoFrameReader {
 public:
  // Over |platform|; null takes the process-wide one.
  explicit VideoFrameReaderCG(std::shared_ptr<DisplayPlatform> platform = nullptr);
  ~VideoFrameReaderCG() override;

  // Stores the layout record (not owned; it outlives the reader). May come before init.
  void SetDisplays(MacDisplays* displays);
  // Reads the cursor-blending setting and makes the frame buffer list. False,
  // logged, when the screen cannot be captured.
  bool init();

  void Start() override {}
  void Stop() override {}
  void Suspend() override {}
  void Resume() override {}
  QVSRect GetFrameSize() override;
  VSFrameBufferList* GetFrameBufferList() override { return m_pFBList.get(); }
  bool CaptureFrameToFrameBuffer(VSFrameBuffer* buffer, const QVSRect& dstRect,
                                 const QVSRect& srcRect, const QVSRect& drwRect) override;
  void OnReconfigure(uint32_t displayId, uint32_t flags) override;
  using VideoFrameReader::Reconfigure;
  void Reconfigure() override {}

  // The display captured (0 before the first reconfiguration).
  uint32_t ReadingTarget();

 private:
  // What one capture draws; false when nothing was drawn.
  bool DrawLocked(ScreenFrameBuffer* buffer, const DisplayRect& display, const QVSRect& dstRect,
                  const QVSRect& srcRect, const QVSRect& drwRect, double scaling);
  bool BlendCursorLocked(const MacVideoFrameBuffer::PixelBuffer& pixels, const DisplayRect& display,
                         const QVSRect& dstRect, const QVSRect& srcRect, const QVSRect& drwRect,
                         double scaling);

  const std::shared_ptr<DisplayPlatform> platform_;
  DisplayServices* const services_;
  // The list uses the grabber's memory: the grabber is destroyed last.
  const std::unique_ptr<ScreenGrabber> grabber_;
  const std::unique_ptr<CursorSource> cursor_source_;
  std::unique_ptr<ScreenFrameBufferList> m_pFBList;
  bool m_bCursorBlending = true;  // set by init

  std::mutex state_mutex_;
  MacDisplays* m_Displays = nullptr;  // guarded by state_mutex_
  uint32_t m_ReadingTarget = 0;       // guarded by state_mutex_
  double m_Scaling = 1.0;             // guarded by state_mutex_
  uint32_t m_RowPitch = 0;            // guarded by state_mutex_
  QVSRect m_LastestFrameSize;         // guarded by state_mutex_

  // Serialises captures; guards what only captures use.
  std::mutex capture_mutex_;
  CursorSource::Cursor cursor_;
  BgraScaler scaler_;
  bool outside_logged_ = false;
  bool grab_logged_ = false;
  bool foreign_logged_ = false;
};
