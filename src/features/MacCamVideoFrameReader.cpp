/*
 * Moves camera pictures from the capture thread into the caller's frame buffers. init connects the
 * configuration and loads the placeholder; Start sizes the slots and opens the camera, after which
 * OnFrame fills a spare slot and publishes its index in current_. CaptureFrameToFrameBuffer marks
 * that slot with reading_ while DrawPictureLocked copies or scales it. mbEnable is the switch both
 * threads look at: once Stop or an ended capture clears it, arrivals are dropped and captures go
 * to DrawClosedLocked instead.
 */
#include "features/MacCamVideoFrameReader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "base/Logging.h"
#include "features/BmpDecoder.h"
#include "features/MacCamVideoFrameReaderConfig.h"
#include "media/InternalInconsistencyException.h"
#include "platform/ResourceFolder.h"

namespace {

constexpr char kCamCaptureOperation[] =
    "-[MacCamVideoFrameReader CaptureFrameToFrameBuffer:dstRect:srcRect:drwRect:]";

// A rectangle's edge as a whole pixel within [0, limit]: rounded down, NaN as 0.
int32_t CamPixelEdge(double value, int32_t limit) {
  // NaN is caught first because clamp would pass it through and converting it to an integer is
  // undefined. Clamping while still a double keeps huge values from overflowing the cast: with
  // limit 640, -3.2 gives 0 and 900.5 gives 640.
  if (std::isnan(value)) return 0;
  return static_cast<int32_t>(std::clamp(std::floor(value), 0.0, static_cast<double>(limit)));
}

// As CamPixelEdge, rounded to the nearest pixel.
int32_t CamRoundedEdge(double value, int32_t limit) {
  // Halves round away from zero, so 10.5 gives 11 here but 10 in CamPixelEdge.
  if (std::isnan(value)) return 0;
  return static_cast<int32_t>(std::clamp(std::round(value), 0.0, static_cast<double>(limit)));
}

}  // namespace

MacCamVideoFrameReader::MacCamVideoFrameReader(std::shared_ptr<CameraDevices> devices,
                                               MacCamVideoFrameReaderConfig* config,
                                               std::string placeholderPath)
    : devices_(std::move(devices)),
      config_(config != nullptr ? config : MacCamVideoFrameReaderConfig::Instance()),
      placeholder_path_(std::move(placeholderPath)) {}

MacCamVideoFrameReader::~MacCamVideoFrameReader() {
  // The listener is removed first so that config_ does not keep a pointer to a dying reader. Stop
  // must follow before the members go, because the capture's callback holds this object's address.
  config_->ClearListener(this);
  Stop();
  m_pFBList.reset();
}

bool MacCamVideoFrameReader::init() {
  if (devices_ == nullptr) devices_ = DefaultCameraDevices();
  {
    std::lock_guard<std::mutex> lock(frame_mutex_);
    mImageWidth = kImageWidth;
    mImageHeight = kImageHeight;
    mImageFormat = kImageFormatBGRA;
    mImageBufferSize = kImageWidth * kImageHeight * 4;
  }
  config_->SetListener(this);
  // The listener only hears of changes, so the name already configured is read once here.
  SetSelectedVideoDevice(config_->Source());
  ResourceImageInit();
  m_pFBList = std::make_unique<MacVideoFrameBufferList>();
  return true;
}

void MacCamVideoFrameReader::ResourceImageInit() {
  {
    // The placeholder frame is drawn again with what is loaded now.
    std::lock_guard<std::mutex> capture(capture_mutex_);
    // SetImageSize refuses zero sides, so 0 × 0 matches no picture size and the next
    // DrawClosedLocked builds closed_frame_ anew.
    closed_width_ = 0;
    closed_height_ = 0;
  }
  // Cleared before loading, so that each early return below leaves no placeholder at all rather
  // than the previous one; GetResImage then draws nothing.
  mpResBits.reset();
  mResW = 0;
  mResH = 0;
  mResSize = 0;
  std::string path = placeholder_path_.empty() ? FindResource(kInvalidCameraImage)
                                               : placeholder_path_;
  if (path.empty()) {
    LOG(LS_WARNING) << "don't find this resource.";
    return;
  }
  BmpDecoder::Picture picture;
  std::string why;
  const BmpDecoder::Outcome outcome = BmpDecoder::DecodeFile(path, &picture, &why);
  if (outcome == BmpDecoder::Outcome::kNoFile) {
    LOG(LS_WARNING) << "don't find this resource.";
    return;
  }
  if (outcome != BmpDecoder::Outcome::kOk) {
    LOG(LS_ERROR) << "MacCamVideoFrameReader: no placeholder: " << path << " " << why;
    return;
  }
  const size_t bytes = picture.pixels.size();
  // The nothrow form gives null when memory runs out, which leads to the logged return below
  // instead of an exception.
  mpResBits.reset(new (std::nothrow) uint8_t[bytes]);
  if (mpResBits == nullptr) {
    LOG(LS_ERROR) << "malloc resbits failed.";
    return;
  }
  std::memcpy(mpResBits.get(), picture.pixels.data(), bytes);
  mResW = picture.width;
  mResH = picture.height;
  mResSize = static_cast<int32_t>(bytes);
  char line[96];
  std::snprintf(line, sizeof(line), "size w = %f, h = %f", static_cast<double>(mResW),
                static_cast<double>(mResH));
  LOG(LS_INFO) << line;
  LOG(LS_INFO) << "spixel = " << 4;
}

void MacCamVideoFrameReader::GetResImage(uint8_t* pixels, int32_t bytesPerRow) {
  if (mpResBits == nullptr || pixels == nullptr) return;
  int32_t width = 0;
  int32_t height = 0;
  {
    std::lock_guard<std::mutex> lock(frame_mutex_);
    width = static_cast<int32_t>(mImageWidth);
    height = static_cast<int32_t>(mImageHeight);
  }
  // Centred, with the division truncating toward zero; a placeholder larger than
  // the picture keeps its middle.
  const int32_t top = (height - mResH) / 2;
  const int32_t left = (width - mResW) / 2;
  // For a 640-pixel picture, a placeholder 200 wide gets left = 220 and keeps columns 0 to 199.
  // One 800 wide gets left = -80, so columns 80 to 719 are kept and start at the picture's column
  // 0.
  const int32_t firstColumn = std::max(0, -left);
  const int32_t lastColumn = std::min(mResW, width - left);
  if (lastColumn <= firstColumn) return;
  const size_t rowBytes = static_cast<size_t>(lastColumn - firstColumn) * 4;
  // Rows are cut the same way: a negative top skips that many placeholder rows, and the loop ends
  // at whichever bottom edge comes first.
  for (int32_t r = std::max(0, -top); r < mResH && top + r < height; ++r) {
    std::memcpy(pixels + static_cast<size_t>(top + r) * bytesPerRow +
                    static_cast<size_t>(left + firstColumn) * 4,
                mpResBits.get() + (static_cast<size_t>(r) * mResW + firstColumn) * 4, rowBytes);
  }
}

bool MacCamVideoFrameReader::SetImageSize(double width, double height) {
  std::lock_guard<std::mutex> lock(frame_mutex_);
  // The slots and the open capture were made for the present size, so it must not change under
  // them.
  if (mbEnable) {
    LOG(LS_ERROR) << "camera had opened, set image size failed.";
    return false;
  }
  const int32_t w = MacVideoFrameBuffer::SideOf(width);
  const int32_t h = MacVideoFrameBuffer::SideOf(height);
  // The byte count is kept in a 32-bit integer, so it is worked out in 64 bits first: 32768 ×
  // 32768 × 4 is 4294967296, which 32 bits cannot hold.
  if (w == 0 || h == 0 || int64_t{w} * h * 4 > INT32_MAX) return false;
  mImageWidth = w;
  mImageHeight = h;
  mImageBufferSize = w * h * 4;
  char line[96];
  std::snprintf(line, sizeof(line), "set image size: w(%f),h(%f).", width, height);
  LOG(LS_INFO) << line;
  return true;
}

bool MacCamVideoFrameReader::SetImageFormat(uint32_t format) {
  std::lock_guard<std::mutex> lock(frame_mutex_);
  if (mbEnable) {
    LOG(LS_ERROR) << "camera had opened, set image format failed.";
    return false;
  }
  mImageFormat = format;
  char line[64];
  std::snprintf(line, sizeof(line), "set image format(%x).", format);
  LOG(LS_INFO) << line;
  return true;
}

void MacCamVideoFrameReader::OnConfigChanged(const std::string& key, QVObj& value) {
  if (key != QV_Cam_Config_Video_Source) return;
  // A value that is not a string counts as an empty name, which selects the default camera.
  SetSelectedVideoDevice(value.GetType() == OT_STR ? value.ToCString() : "");
}

void MacCamVideoFrameReader::SetSelectedVideoDevice(const std::string& name) {
  std::lock_guard<std::mutex> lock(frame_mutex_);
  m_SelectedDeviceName = name;
}

std::string MacCamVideoFrameReader::GetSelectedDevice() {
  std::string wanted;
  {
    // Copied so that the devices are listed without frame_mutex_, which arrivals and captures
    // need.
    std::lock_guard<std::mutex> lock(frame_mutex_);
    wanted = m_SelectedDeviceName;
  }
  std::vector<CameraDeviceInfo> cameras;
  if (wanted.empty() || devices_ == nullptr ||
      devices_->ListDevices(&cameras) != CameraOutcome::kOk) {
    return std::string();
  }
  for (const CameraDeviceInfo& camera : cameras) {
    if (camera.name == wanted) return camera.name;
  }
  return std::string();
}

bool MacCamVideoFrameReader::IsOpen() {
  std::lock_guard<std::mutex> lock(frame_mutex_);
  return mbEnable;
}

QVSRect MacCamVideoFrameReader::GetFrameSize() {
  std::lock_guard<std::mutex> lock(frame_mutex_);
  return {0, 0, static_cast<float>(mImageWidth), static_cast<float>(mImageHeight)};
}

void MacCamVideoFrameReader::OnReconfigure(uint32_t, uint32_t) {
  ThrowMustOverride("OnReconfigure:Flags:");
}

void MacCamVideoFrameReader::Reconfigure() { ThrowMustOverride("Reconfigure"); }

void MacCamVideoFrameReader::Start() {
  std::lock_guard<std::mutex> device(device_mutex_);
  {
    std::lock_guard<std::mutex> lock(frame_mutex_);
    // A running camera is left alone. After a device error mbEnable is false while capture_ is
    // still set, which is the case handled next.
    if (mbEnable) return;
  }
  // A capture that ended on a device error is closed before the camera opens again.
  if (capture_ != nullptr) {
    capture_->Stop();
    capture_.reset();
  }
  if (devices_ == nullptr) devices_ = DefaultCameraDevices();
  int32_t width = 0;
  int32_t height = 0;
  {
    // Both locks are needed because a capture reads its slot under capture_mutex_ alone; resizing
    // the vector then could move the pixels being read. At 640 × 480 each slot holds 1228800
    // bytes.
    std::lock_guard<std::mutex> capture(capture_mutex_);
    std::lock_guard<std::mutex> lock(frame_mutex_);
    width = static_cast<int32_t>(mImageWidth);
    height = static_cast<int32_t>(mImageHeight);
    for (Slot& slot : slots_) {
      slot.pixels.resize(static_cast<size_t>(mImageBufferSize));
      slot.width = 0;
      slot.height = 0;
    }
    // Forgets the last session's picture, so captures report none until the first new arrival.
    current_ = -1;
  }
  // Called with frame_mutex_ released, since GetSelectedDevice locks it and a std::mutex cannot be
  // locked twice by one thread.
  const std::string name = GetSelectedDevice();
  CameraOutcome outcome = CameraOutcome::kFailed;
  std::unique_ptr<CameraCapture> capture = devices_->OpenCapture(name, width, height, &outcome);
  if (capture == nullptr) {
    LOG(LS_ERROR) << "capture device open failed.";
    return;
  }
  {
    std::lock_guard<std::mutex> lock(frame_mutex_);
    // Set before the capture starts, because OnFrame drops pictures while this is false and the
    // first may arrive before Start returns.
    mbEnable = true;
  }
  if (capture->Start([this](const CameraFrame& frame) { OnFrame(frame); }) != CameraOutcome::kOk) {
    {
      std::lock_guard<std::mutex> lock(frame_mutex_);
      mbEnable = false;
    }
    capture->Stop();
    LOG(LS_ERROR) << "capture session add output failed.";
    return;
  }
  // Kept only once the capture runs, so after a failed open or start Stop finds nothing to close.
  capture_ = std::move(capture);
  LOG(LS_INFO) << "open camera succeed.";
}

void MacCamVideoFrameReader::Stop() {
  LOG(LS_INFO) << "close camera ...";
  std::lock_guard<std::mutex> device(device_mutex_);
  // Tests capture_ rather than mbEnable, so a capture that ended on a device error is still closed
  // here.
  if (capture_ == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(frame_mutex_);
    // Cleared first, so that arrivals during the shutdown are dropped. The lock is released before
    // capture_->Stop(), as OnFrame takes it too and waiting for the capture thread while holding
    // it could deadlock.
    mbEnable = false;
  }
  capture_->Stop();
  capture_.reset();
  LOG(LS_INFO) << "Session stopRunning ...";
  {
    std::lock_guard<std::mutex> lock(frame_mutex_);
    current_ = -1;
  }
  LOG(LS_INFO) << "close camera succeed.";
}

void MacCamVideoFrameReader::OnFrame(const CameraFrame& frame) {
  int spare = -1;
  int32_t width = 0;
  int32_t height = 0;
  {
    std::lock_guard<std::mutex> lock(frame_mutex_);
    // capture_ itself is not touched here: it belongs to device_mutex_, and the next Start or Stop
    // closes it.
    if (frame.status != 0) {
      // The capture has ended (and logged why): closed until the next Start.
      mbEnable = false;
      current_ = -1;
      return;
    }
    if (!mbEnable || frame.data == nullptr) return;
    // At most two slots are taken, so one of the three is free: with current_ 0 and reading_ 1,
    // slot 2 is filled.
    for (int i = 0; i < kFrameSlots; ++i) {
      if (i != current_ && i != reading_) {
        spare = i;
        break;
      }
    }
    width = static_cast<int32_t>(mImageWidth);
    height = static_cast<int32_t>(mImageHeight);
  }
  if (spare < 0) return;
  // Neither the newest nor the one being copied: this thread's alone until swapped in.
  Slot& slot = slots_[spare];
  const size_t row = static_cast<size_t>(width) * 4;
  // The row must hold at least width pixels, or the copy would read past it. At width 640 a row of
  // 2624 bytes holds 656 pixels and passes, but is copied line by line to leave out the padding.
  if (frame.width == width && frame.height == height && frame.bytesPerRow / 4 >= width &&
      slot.pixels.size() >= row * static_cast<size_t>(height)) {
    if (static_cast<size_t>(frame.bytesPerRow) == row) {
      std::memcpy(slot.pixels.data(), frame.data, row * static_cast<size_t>(height));
    } else {
      for (int32_t y = 0; y < height; ++y) {
        std::memcpy(slot.pixels.data() + row * static_cast<size_t>(y),
                    frame.data + static_cast<size_t>(frame.bytesPerRow) * y, row);
      }
    }
    slot.width = width;
    slot.height = height;
  } else {
    // A picture of another size: captures draw the placeholder for it.
    slot.width = -1;
    slot.height = -1;
  }
  std::lock_guard<std::mutex> lock(frame_mutex_);
  // mbEnable is looked at again because the copy ran without the lock and the camera may have been
  // closed meanwhile. A slot marked as another size is published as well, so an older picture is
  // not shown in its place.
  if (mbEnable) current_ = spare;
}

bool MacCamVideoFrameReader::CaptureFrameToFrameBuffer(VSFrameBuffer* buffer,
                                                       const QVSRect& dstRect,
                                                       const QVSRect& srcRect,
                                                       const QVSRect& drwRect) {
  // The cast gives null both for a null buffer and for one of another type. Either is logged once
  // per reader, not at each capture.
  auto* frameBuffer = dynamic_cast<MacVideoFrameBuffer*>(buffer);
  std::lock_guard<std::mutex> capture(capture_mutex_);
  if (frameBuffer == nullptr || frameBuffer->GetPixelBuffer().data == nullptr) {
    if (!foreign_logged_) {
      foreign_logged_ = true;
      LOG(LS_ERROR) << kCamCaptureOperation << ": not a frame buffer of this reader's kind";
    }
    return false;
  }
  const MacVideoFrameBuffer::PixelBuffer out = frameBuffer->GetPixelBuffer();
  int index = -1;
  int32_t width = 0;
  int32_t height = 0;
  {
    std::lock_guard<std::mutex> lock(frame_mutex_);
    width = static_cast<int32_t>(mImageWidth);
    height = static_cast<int32_t>(mImageHeight);
    if (mbEnable) {
      // No picture yet: nothing drawn, nothing logged.
      if (current_ < 0) return false;
      index = current_;
      // Set under the same lock that read current_, so OnFrame cannot pick this slot for writing
      // between the two steps.
      reading_ = current_;
    }
  }
  // Stays false whenever the placeholder frame is drawn, even though the buffer was written.
  bool ok = false;
  if (index < 0) {
    DrawClosedLocked(out, dstRect, srcRect, drwRect, width, height);
  } else {
    // Only arrivals write slots, never the one being read.
    const Slot& slot = slots_[index];
    if (slot.width == width && slot.height == height) {
      ok = DrawPictureLocked(slot.pixels.data(), width, height, width * 4, out, dstRect, srcRect,
                             drwRect);
    } else {
      DrawClosedLocked(out, dstRect, srcRect, drwRect, width, height);
    }
    // The slot is given back only after the drawing is done; from here on OnFrame may overwrite it
    // once it is no longer the newest.
    std::lock_guard<std::mutex> lock(frame_mutex_);
    reading_ = -1;
  }
  if (!ok) LOG(LS_INFO) << kCamCaptureOperation << ": VideoFrameReader - Read frame error!";
  return ok;
}

void MacCamVideoFrameReader::DrawClosedLocked(const MacVideoFrameBuffer::PixelBuffer& out,
                                              const QVSRect& dstRect, const QVSRect& srcRect,
                                              const QVSRect& drwRect, int32_t width,
                                              int32_t height) {
  // Only the size of dstRect counts: clearing begins at the buffer's origin and is cut to the
  // buffer.
  const int32_t clearWidth = CamPixelEdge(dstRect.width, out.width);
  const int32_t clearHeight = CamPixelEdge(dstRect.height, out.height);
  for (int32_t y = 0; y < clearHeight; ++y) {
    std::memset(out.data + static_cast<size_t>(y) * out.bytesPerRow, 0,
                static_cast<size_t>(clearWidth) * 4);
  }
  // The placeholder frame is kept between captures and rebuilt only when the picture size changes
  // or ResourceImageInit has reset the size. The zero fill makes the black around the placeholder.
  if (closed_width_ != width || closed_height_ != height) {
    closed_frame_.assign(static_cast<size_t>(width) * height * 4, 0);
    GetResImage(closed_frame_.data(), width * 4);
    closed_width_ = width;
    closed_height_ = height;
  }
  DrawPictureLocked(closed_frame_.data(), width, height, width * 4, out, dstRect, srcRect,
                    drwRect);
}

bool MacCamVideoFrameReader::DrawPictureLocked(const uint8_t* picture, int32_t width,
                                               int32_t height, int32_t pitch,
                                               const MacVideoFrameBuffer::PixelBuffer& out,
                                               const QVSRect& dstRect, const QVSRect& srcRect,
                                               const QVSRect& drwRect) {
  const int32_t x0 = CamPixelEdge(srcRect.x, width);
  const int32_t y0 = CamPixelEdge(srcRect.y, height);
  // The far edge is added as double and then cut to the picture: for x 600 and width 100 on a
  // 640-pixel picture, x0 is 600 and x1 is 640, leaving 40 columns.
  const int32_t x1 = CamPixelEdge(static_cast<double>(srcRect.x) + srcRect.width, width);
  const int32_t y1 = CamPixelEdge(static_cast<double>(srcRect.y) + srcRect.height, height);
  if (x1 <= x0 || y1 <= y0) return false;
  const uint8_t* source = picture + static_cast<size_t>(y0) * pitch + static_cast<size_t>(x0) * 4;
  // Compares the sizes asked for, not the cut ones, so a source part that runs off the picture is
  // still copied 1:1 with fewer columns instead of being stretched.
  if (srcRect.width == dstRect.width && srcRect.height == dstRect.height) {
    const int32_t columns = std::min(x1 - x0, out.width);
    const int32_t rows = std::min(y1 - y0, out.height);
    const size_t rowBytes = static_cast<size_t>(columns) * 4;
    // One block works only if the rows follow each other without gaps on both sides, as with 640
    // columns and 2560 bytes per row in picture and buffer. A narrower part would drag in
    // neighbouring pixels.
    if (rowBytes == static_cast<size_t>(pitch) && pitch == out.bytesPerRow) {
      std::memcpy(out.data, source, rowBytes * static_cast<size_t>(rows));
      return true;
    }
    for (int32_t y = 0; y < rows; ++y) {
      std::memcpy(out.data + static_cast<size_t>(y) * out.bytesPerRow,
                  source + static_cast<size_t>(y) * pitch, rowBytes);
    }
    return true;
  }
  // Into R, cut to the buffer.
  const int32_t left = CamRoundedEdge(drwRect.x, out.width);
  const int32_t top = CamRoundedEdge(drwRect.y, out.height);
  const int32_t right = CamRoundedEdge(static_cast<double>(drwRect.x) + drwRect.width, out.width);
  const int32_t bottom =
      CamRoundedEdge(static_cast<double>(drwRect.y) + drwRect.height, out.height);
  if (right <= left || bottom <= top) return false;
  // The cut source part is stretched over the whole target rectangle. scaler_ is shared by all
  // captures, which is why capture_mutex_ must be held here.
  return scaler_.Scale(source, x1 - x0, y1 - y0, pitch,
                       out.data + static_cast<size_t>(top) * out.bytesPerRow +
                           static_cast<size_t>(left) * 4,
                       right - left, bottom - top, out.bytesPerRow);
}
