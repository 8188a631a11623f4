// The camera reader (facility "VideoFrameReader_Cam_Mac"): the camera's newest
// picture for each capture of the video reader stage, or, without a camera, a
// black picture with the placeholder "invalid_camera.bmp" in its middle.
//
// Pictures: the camera delivers 640 × 480 BGRA (mImageSize) on its capture
// thread. Each arrival fills a spare one of three slots made at Start and swaps it
// in as the newest under the reader's lock; a capture takes the newest under that
// lock and copies it outside it (the arrival then fills the third slot). Older
// pictures are dropped, never queued.
//
// Capture (CaptureFrameToFrameBuffer, buffer, D, S, R), per the VideoFrameReader
// contract: the part S of the picture (cut to it) is copied 1:1 at the buffer's
// origin when S and D are of one size (one block when both rows are width × 4
// bytes), else scaled into R (cut to the buffer) by libyuv. It answers:
//   - camera open, no picture yet: NO, nothing drawn, no log;
//   - camera open: YES with the newest picture (a picture of another size: the
//     placeholder frame and NO);
//   - camera closed (no camera, a failed open, a device error): D cleared to
//     black, the placeholder frame drawn as above, NO.
// Every NO but the first case logs "VideoFrameReader - Read frame error!" (info).
// The placeholder frame is black with the placeholder centred and cut to it.
//
// Device: Start opens the camera named by "QV_Cam_Config_Video_Source" (compared
// with the cameras' names; none matching, or empty: the default camera) and
// starts it; a second Start does nothing while the camera runs. Stop closes it.
// A device error ends the capture: the reader acts closed until the next Start,
// which closes the ended capture and opens the camera again.
//
// The placeholder is our own 32-bit BMP, "images/invalid_camera.bmp" of the
// process's resource folder (or a path the caller gives), decoded by libavcodec:
// no file logs "don't find this resource.", a picture that is not BGRA or does not
// decode logs once; either way captures while closed then draw only black.
//
// Threading: Start, Stop and captures on the stage's thread (Start and Stop
// serialised by device_mutex_, captures by capture_mutex_); arrivals on the
// capture thread; configuration changes on the posting thread, which only store
// the name under the reader's lock (frame_mutex_). Lock order: device_mutex_,
// capture_mutex_, frame_mutex_; the capture thread is never joined while
// frame_mutex_ or capture_mutex_ is held.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "features/BgraScaler.h"
#include "features/CamSourceConfig.h"
#include "media/MacVideoFrameBuffer.h"
#include "media/MacVideoFrameBufferList.h"
#include "media/VideoFrameReader.h"
#include "platform/CameraDevices.h"

class MacCamVideoFrameReaderConfig;

inline constexpr char kVideoFrameReaderCamMacName[] = "VideoFrameReader_Cam_Mac";
inline constexpr char kInvalidCameraImage[] = "images/invalid_camera.bmp";

static_assert(kCameraMaxSide == MacVideoFrameBuffer::kMaxSide);

class MacCamVideoFrameReader : public VideoFrameReader, public CamSourceListener {
 public:
  static constexpr int32_t kImageWidth = 640;
  static constexpr int32_t kImageHeight = 480;
  // CoreVideo's 32-bit BGRA ('BGRA').
  static constexpr uint32_t kImageFormatBGRA = 0x42475241;
  static constexpr int kFrameSlots = 3;

  // Over |devices| (null: the process-wide cameras, taken at init) and |config|
  // (null: the process-wide one, which outlives the reader). |placeholderPath|
  // empty: the resource folder's kInvalidCameraImage.
  explicit MacCamVideoFrameReader(std::shared_ptr<CameraDevices> devices = nullptr,
                                  MacCamVideoFrameReaderConfig* config = nullptr,
                                  std::string placeholderPath = std::string());
  // Stops listening to the configuration, closes the camera.
  ~MacCamVideoFrameReader() override;

  // Becomes the configuration's listener, takes the configured name, loads the
  // placeholder and makes the frame buffer list. Always true.
  bool init();

  void Start() override;
  void Stop() override;
  void Suspend() override {}
  void Resume() override {}
  QVSRect GetFrameSize() override;
  VSFrameBufferList* GetFrameBufferList() override { return m_pFBList.get(); }
  bool CaptureFrameToFrameBuffer(VSFrameBuffer* buffer, const QVSRect& dstRect,
                                 const QVSRect& srcRect, const QVSRect& drwRect) override;
  void Reconfigure(uint32_t displayId, uint32_t flags) override {}
  // Not the camera's: they raise InternalInconsistencyException.
  void OnReconfigure(uint32_t displayId, uint32_t flags) override;
  void Reconfigure() override;

  void ResourceImageInit();
  // Draws the placeholder centred (and cut) into the mImageSize picture at |pixels|
  // (rows |bytesPerRow| apart); nothing without a placeholder.
  void GetResImage(uint8_t* pixels, int32_t bytesPerRow);
  // Refused (false, logged) while the camera is open.
  bool SetImageSize(double width, double height);
  bool SetImageFormat(uint32_t format);
  // "QV_Cam_Config_Video_Source": the name is taken at the next Start.
  void OnConfigChanged(const std::string& key, QVObj& value) override;
  void SetSelectedVideoDevice(const std::string& name);
  // The camera whose name is the configured one; empty when none is.
  std::string GetSelectedDevice();

  // Whether the camera is open and delivering.
  bool IsOpen();
  int32_t PlaceholderWidth() const { return mResW; }
  int32_t PlaceholderHeight() const { return mResH; }

 private:
  struct Slot {
    std::vector<uint8_t> pixels;
    int32_t width = 0;
    int32_t height = 0;
  };

  // The capture thread's delivery.
  void OnFrame(const CameraFrame& frame);
  // Clears D and draws the placeholder frame (capture_mutex_ held).
  void DrawClosedLocked(const MacVideoFrameBuffer::PixelBuffer& out, const QVSRect& dstRect,
                        const QVSRect& srcRect, const QVSRect& drwRect, int32_t width,
                        int32_t height);
  // Draws a |width| × |height| picture per the contract (capture_mutex_ held).
  bool DrawPictureLocked(const uint8_t* picture, int32_t width, int32_t height, int32_t pitch,
                         const MacVideoFrameBuffer::PixelBuffer& out, const QVSRect& dstRect,
                         const QVSRect& srcRect, const QVSRect& drwRect);

  std::shared_ptr<CameraDevices> devices_;
  MacCamVideoFrameReaderConfig* const config_;
  const std::string placeholder_path_;
  std::unique_ptr<MacVideoFrameBufferList> m_pFBList;

  // The placeholder in BGRA, set by init.
  std::unique_ptr<uint8_t[]> mpResBits;
  int32_t mResW = 0;
  int32_t mResH = 0;
  int32_t mResSize = 0;

  std::mutex device_mutex_;
  std::unique_ptr<CameraCapture> capture_;  // guarded by device_mutex_

  // Serialises captures; guards what only captures use.
  std::mutex capture_mutex_;
  BgraScaler scaler_;
  std::vector<uint8_t> closed_frame_;
  int32_t closed_width_ = 0;
  int32_t closed_height_ = 0;
  bool foreign_logged_ = false;

  // The reader's lock.
  std::mutex frame_mutex_;
  bool mbEnable = false;                  // guarded by frame_mutex_
  std::string m_SelectedDeviceName;       // guarded by frame_mutex_
  double mImageWidth = kImageWidth;       // guarded by frame_mutex_
  double mImageHeight = kImageHeight;     // guarded by frame_mutex_
  uint32_t mImageFormat = kImageFormatBGRA;  // guarded by frame_mutex_
  int32_t mImageBufferSize = kImageWidth * kImageHeight * 4;  // guarded by frame_mutex_
  Slot slots_[kFrameSlots];               // sized under capture_mutex_ and frame_mutex_
  int current_ = -1;                      // guarded by frame_mutex_: the newest picture
  int reading_ = -1;                      // guarded by frame_mutex_: copied by a capture
};
