/*
 * Captures a display into ScreenFrameBuffer memory and, if configured, blends the cursor over the
 * picture. init must succeed first, and GetFrameSize records the size each capture is checked
 * against; a display that differs is reported as a reconfiguration instead of being drawn. A
 * capture copies the shared values under state_mutex_ and draws under capture_mutex_. Where both
 * are held, capture_mutex_ is taken first, and reconfiguration signals are emitted with neither
 * held.
 */
#include "features/VideoFrameReaderCG.h"

#include <algorithm>
#include <cmath>

#include "base/Logging.h"
#include "features/CursorBlender.h"
#include "features/MacDisplays.h"
#include "features/MacVFReaderConfiguration.h"
#include "platform/DisplayPlatform.h"

namespace {

// Flags that end a configuration (moved, set main, set mode, add, remove, enabled,
// disabled, mirror, unmirror, desktop shape changed).
constexpr uint32_t kConfigurationEndFlags = 0x1F3E;

// |rect| as whole pixels: edges rounded down, values kept within ±2^30.
DisplayRect ScreenPixelRect(const QVSRect& rect) {
  static constexpr double kLimit = 1 << 30;
  auto edge = [](double v) {
    // std::clamp lets a NaN through, and converting one to int32_t is undefined.
    if (std::isnan(v)) return 0.0;
    return std::floor(std::clamp(v, -kLimit, kLimit));
  };
  const double left = edge(rect.x);
  const double top = edge(rect.y);
  // The far edge is rounded, not the width, so adjoining rectangles still meet. With x 10.6 and
  // width 5.6 the edges are 10 and 16, giving width 6, where rounding the width alone would give
  // 5.
  const double right = edge(static_cast<double>(rect.x) + rect.width);
  const double bottom = edge(static_cast<double>(rect.y) + rect.height);
  return {static_cast<int32_t>(left), static_cast<int32_t>(top),
          static_cast<int32_t>(std::max(right - left, 0.0)),
          static_cast<int32_t>(std::max(bottom - top, 0.0))};
}

}  // namespace

// Members are initialised in declaration order, so platform_ must be declared ahead of the three
// made from it.
VideoFrameReaderCG::VideoFrameReaderCG(std::shared_ptr<DisplayPlatform> platform)
    : platform_(platform != nullptr ? std::move(platform) : DefaultDisplayPlatform()),
      services_(platform_->Displays()),
      grabber_(platform_->NewScreenGrabber()),
      cursor_source_(platform_->NewCursorSource()) {}

// The buffers hold memory made by grabber_, so the list goes before the members are destroyed.
VideoFrameReaderCG::~VideoFrameReaderCG() { m_pFBList.reset(); }

void VideoFrameReaderCG::SetDisplays(MacDisplays* displays) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  m_Displays = displays;
}

bool VideoFrameReaderCG::init() {
  if (!services_->IsAvailable() || !grabber_->IsAvailable()) {
    LOG(LS_ERROR) << "VideoFrameReaderCG: the screen cannot be captured (no X server)";
    return false;
  }
  m_bCursorBlending = MacVFReaderConfiguration::Instance()->CursorBlending();
  m_pFBList = std::make_unique<ScreenFrameBufferList>(grabber_.get());
  std::lock_guard<std::mutex> lock(state_mutex_);
  m_Scaling = 1.0;
  // Zero matches no buffer's row pitch, so the first good capture reports its own.
  m_RowPitch = 0;
  return true;
}

uint32_t VideoFrameReaderCG::ReadingTarget() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return m_ReadingTarget;
}

// A begin flag wins over end flags in the same call. The display named by an ending change becomes
// the reading target, and its scale is stored under the same lock, so a capture does not pair the
// old target with the new scale.
void VideoFrameReaderCG::OnReconfigure(uint32_t displayId, uint32_t flags) {
  if ((flags & kDisplayBeginConfigurationFlag) != 0) {
    EmitReconfig(kReconfigBegin, nullptr);
    return;
  }
  if ((flags & kConfigurationEndFlags) == 0) return;
  const double scaling = services_->ScaleFactor(displayId);
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    m_ReadingTarget = displayId;
    m_Scaling = scaling;
  }
  EmitReconfig(kReconfigEnd, nullptr);
}

// The size stored here is what captures compare with. After a resolution change they keep
// answering false until this is called again or the old size returns.
QVSRect VideoFrameReaderCG::GetFrameSize() {
  const uint32_t target = ReadingTarget();
  DisplayRect bounds;
  QVSRect size;
  if (target != 0 && services_->Bounds(target, &bounds)) {
    size = {0, 0, static_cast<float>(bounds.width), static_cast<float>(bounds.height)};
  }
  std::lock_guard<std::mutex> lock(state_mutex_);
  m_LastestFrameSize = size;
  return size;
}

bool VideoFrameReaderCG::CaptureFrameToFrameBuffer(VSFrameBuffer* buffer, const QVSRect& dstRect,
                                                   const QVSRect& srcRect,
                                                   const QVSRect& drwRect) {
  uint32_t target = 0;
  QVSRect last;
  double scaling = 1.0;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    target = m_ReadingTarget;
    last = m_LastestFrameSize;
    scaling = m_Scaling;
  }
  DisplayRect display;
  // A missing display counts as an empty one: it either differs from the last frame size and is
  // reported as a change, or stops at the IsEmpty check below.
  if (target == 0 || !services_->Bounds(target, &display)) display = {};
  if (static_cast<float>(display.width) != last.width ||
      static_cast<float>(display.height) != last.height) {
    LOG(LS_INFO) << "CaptureFrameToFrameBuffer - image dimension != src rect. resolution "
                    "changed. Image dimenstion:("
                 << display.width << ", " << display.height << ")";
    // Plays a begin and an end as the display system would report them; the second also refreshes
    // the scale. No lock may be held here, since OnReconfigure takes state_mutex_ itself.
    OnReconfigure(target, kDisplayBeginConfigurationFlag);
    OnReconfigure(target, kDisplaySetModeFlag);
    return false;
  }
  uint32_t pitch = 0;
  {
    std::lock_guard<std::mutex> capture(capture_mutex_);
    // The grab needs the PixelMemory behind the buffer. The cast gives null for another buffer
    // type and for a null |buffer|, so both end here.
    auto* screen_buffer = dynamic_cast<ScreenFrameBuffer*>(buffer);
    if (screen_buffer == nullptr || screen_buffer->memory() == nullptr) {
      if (!foreign_logged_) {
        foreign_logged_ = true;
        LOG(LS_ERROR) << "CaptureFrameToFrameBuffer: not a frame buffer of this reader's list";
      }
      return false;
    }
    if (display.IsEmpty() ||
        !DrawLocked(screen_buffer, display, dstRect, srcRect, drwRect, scaling)) {
      return false;
    }
    pitch = static_cast<uint32_t>(screen_buffer->GetPixelBuffer().bytesPerRow);
    // The pitch is compared and stored under the lock but emitted after both are released; a slot
    // calling GetFrameSize would otherwise lock state_mutex_ twice.
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (pitch == m_RowPitch) return true;
    m_RowPitch = pitch;
  }
  LOG(LS_INFO) << "Row pitch Reconfig, new row pitch:" << pitch;
  EmitReconfig(kReconfigRowPitch, &pitch);
  return true;
}

// Call with capture_mutex_ held: it guards the scaler, the cursor and the log-once flags. Equal
// source and destination sizes are grabbed straight into the buffer; otherwise an image is grabbed
// and scaled in. |outcome| stays kEmpty when nothing visible is left, which ends in false.
bool VideoFrameReaderCG::DrawLocked(ScreenFrameBuffer* buffer, const DisplayRect& display,
                                    const QVSRect& dstRect, const QVSRect& srcRect,
                                    const QVSRect& drwRect, double scaling) {
  const MacVideoFrameBuffer::PixelBuffer pixels = buffer->GetPixelBuffer();
  const DisplayRect whole{0, 0, pixels.width, pixels.height};
  const DisplayRect source = ScreenPixelRect(srcRect);
  const DisplayRect crop = IntersectRects(source, {0, 0, display.width, display.height});
  if (crop.IsEmpty()) {
    if (!outside_logged_) {
      outside_logged_ = true;
      LOG(LS_WARNING) << "CaptureFrameToFrameBuffer: the source (" << srcRect.x << ","
                      << srcRect.y << "," << srcRect.width << "," << srcRect.height
                      << ") lies outside the display";
    }
    return false;
  }
  const bool same = srcRect.width == dstRect.width && srcRect.height == dstRect.height;
  ScreenGrabber::Outcome outcome = ScreenGrabber::Outcome::kEmpty;
  if (same) {
    // 1:1 at the origin: each source pixel keeps its place relative to S.
    const DisplayRect into =
        IntersectRects({crop.x - source.x, crop.y - source.y, crop.width, crop.height}, whole);
    if (!into.IsEmpty()) {
      // A source at x -10, 100 wide, is cropped to x 0, 90 wide, and lands at buffer x 10. The
      // grab then starts at display.x - 10 + 10, the display's left edge.
      const DisplayRect area{display.x + source.x + into.x, display.y + source.y + into.y,
                             into.width, into.height};
      const size_t offset = static_cast<size_t>(into.y) * pixels.bytesPerRow +
                            static_cast<size_t>(into.x) * 4;
      outcome = grabber_->GrabInto(area, buffer->memory(), offset, pixels.bytesPerRow, nullptr);
    }
  } else {
    // The crop's place inside R, clipped to the buffer, and the source part it shows.
    const double rx = static_cast<float>(drwRect.width / srcRect.width);
    const double ry = static_cast<float>(drwRect.height / srcRect.height);
    // For a source at x -100, 1920 wide, on a 1920 wide display and drawn 960 wide from x 0, rx is
    // 0.5 and the crop is 1820 wide from 0. It is drawn from x 50, 910 wide.
    const double tx = drwRect.x + (crop.x - srcRect.x) * rx;
    const double ty = drwRect.y + (crop.y - srcRect.y) * ry;
    const DisplayRect target = ScreenPixelRect(QVSRect{
        static_cast<float>(std::round(tx)), static_cast<float>(std::round(ty)),
        static_cast<float>(std::round(tx + crop.width * rx) - std::round(tx)),
        static_cast<float>(std::round(ty + crop.height * ry) - std::round(ty))});
    const DisplayRect into = IntersectRects(target, whole);
    // A scale of zero must not get through, as the edges below are divided by it.
    if (rx > 0 && ry > 0 && !into.IsEmpty()) {
      auto src_edge = [](double v, int32_t lo, int32_t hi) {
        return std::clamp(static_cast<int32_t>(std::lround(v)), lo, hi);
      };
      // Maps the visible edges back to the source. A target starting at x -100 with rx 0.5 shows
      // the crop from its pixel 200 on. The clamp keeps rounding from reaching outside the crop.
      const int32_t sx0 = src_edge(crop.x + (into.x - target.x) / rx, crop.x, crop.x + crop.width);
      const int32_t sy0 = src_edge(crop.y + (into.y - target.y) / ry, crop.y, crop.y + crop.height);
      const int32_t sx1 = src_edge(crop.x + (into.x + into.width - target.x) / rx, crop.x,
                                   crop.x + crop.width);
      const int32_t sy1 = src_edge(crop.y + (into.y + into.height - target.y) / ry, crop.y,
                                   crop.y + crop.height);
      ScreenGrabber::Image image;
      DisplayRect grabbed;
      // Under strong enlargement both edges of a thin strip can round to the same source pixel;
      // nothing is grabbed then.
      if (sx1 > sx0 && sy1 > sy0) {
        outcome = grabber_->Grab({display.x + sx0, display.y + sy0, sx1 - sx0, sy1 - sy0}, &image,
                                 &grabbed);
      }
      if (outcome == ScreenGrabber::Outcome::kCaptured &&
          !scaler_.Scale(image.data, image.width, image.height, image.bytesPerRow,
                         pixels.data + static_cast<size_t>(into.y) * pixels.bytesPerRow +
                             static_cast<size_t>(into.x) * 4,
                         into.width, into.height, pixels.bytesPerRow)) {
        return false;
      }
    }
  }
  if (outcome != ScreenGrabber::Outcome::kCaptured) {
    // An empty result fails without a log line; only a lost screen is logged, and once.
    if (outcome == ScreenGrabber::Outcome::kNotAvailable && !grab_logged_) {
      grab_logged_ = true;
      LOG(LS_ERROR) << "CaptureFrameToFrameBuffer: the screen cannot be captured any more";
    }
    return false;
  }
  if (!m_bCursorBlending) return true;
  return BlendCursorLocked(pixels, display, dstRect, srcRect, drwRect, scaling);
}

// Runs after the picture is in the buffer. A failed cursor read still fails the whole capture,
// while a cursor outside the display leaves the picture as it is and counts as success.
bool VideoFrameReaderCG::BlendCursorLocked(const MacVideoFrameBuffer::PixelBuffer& pixels,
                                           const DisplayRect& display, const QVSRect& dstRect,
                                           const QVSRect& srcRect, const QVSRect& drwRect,
                                           double scaling) {
  if (cursor_source_->Current(&cursor_) != CursorSource::Outcome::kOk) {
    LOG(LS_ERROR) << "VideoFrameReader - read frame error";
    return false;
  }
  // The chosen display of the layout, or the captured one when there is no layout.
  int32_t left = display.x;
  int32_t top = display.y;
  int32_t right = display.x + display.width;
  int32_t bottom = display.y + display.height;
  {
    // SetDisplays can swap the layout from another thread, so its bounds are read under the lock
    // it takes.
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (m_Displays != nullptr && m_Displays->Count > 0) {
      left = m_Displays->GetLeft();
      top = m_Displays->GetTop();
      right = m_Displays->GetRight();
      bottom = static_cast<int32_t>(m_Displays->Bounds.y + m_Displays->Bounds.height);
    }
  }
  if (cursor_.x < left || cursor_.x > right || cursor_.y < top || cursor_.y > bottom) return true;
  // Measured from the source rectangle's origin, so a mirror area lands right.
  const double lx = cursor_.x - left - static_cast<double>(srcRect.x);
  const double ly = cursor_.y - top - static_cast<double>(srcRect.y);
  const CursorBlender::Picture picture{pixels.data, pixels.width, pixels.height,
                                       pixels.bytesPerRow};
  if (srcRect.width == dstRect.width && srcRect.height == dstRect.height) {
    // Subtracting the hot spot puts the pointing pixel, not the image corner, at the cursor
    // position: lx 500, xhot 4 and scaling 2 give x 992.
    CursorBlender::Blend(cursor_, picture, scaling * (lx - cursor_.xhot),
                         scaling * (ly - cursor_.yhot), scaling * cursor_.width,
                         scaling * cursor_.height);
  } else {
    const double rx = static_cast<float>(drwRect.width / srcRect.width);
    const double ry = static_cast<float>(drwRect.height / srcRect.height);
    // The same position shrunk into the drawn area: with drwRect.x 50, rx 0.5, scaling 1, lx 500
    // and xhot 4, the image starts at 50 + 496 × 0.5 = 298.
    CursorBlender::Blend(cursor_, picture, drwRect.x + scaling * (lx - cursor_.xhot) * rx,
                         drwRect.y + scaling * (ly - cursor_.yhot) * ry,
                         scaling * cursor_.width * rx, scaling * cursor_.height * ry);
  }
  return true;
}
