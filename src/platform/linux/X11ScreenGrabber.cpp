/*
 * Captures areas of the root window as 32-bit pixels, through MIT-SHM where possible and XGetImage
 * otherwise. Grab and GrabInto both take the mutex, clamp the area to the root with ClampLocked,
 * which also connects on first use, and then fetch the pixels. Grab lends out the grabber's own
 * buffer, while GrabInto fills the caller's memory, directly when it is a suitable shared segment
 * and by a copy when not. A refused attach turns shm_ off, and that flag steers both methods to
 * the fallback.
 */
#include "platform/linux/X11ScreenGrabber.h"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <cstring>

#include "base/Logging.h"
#include "platform/HeapPixelMemory.h"
#include "platform/linux/X11Connection.h"

namespace {

// Bits per pixel of |depth|'s pixmap format; 0 when the server has none.
int X11BitsPerPixel(Display* display, int depth) {
  int count = 0;
  XPixmapFormatValues* formats = XListPixmapFormats(display, &count);
  int bits = 0;
  for (int i = 0; formats != nullptr && i < count; ++i) {
    if (formats[i].depth == depth) bits = formats[i].bits_per_pixel;
  }
  if (formats != nullptr) XFree(formats);
  return bits;
}

void CopyPixelRows(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch,
                   int32_t row_bytes, int32_t rows) {
  // Source and destination may have different pitches, so rows are copied one by one and any
  // padding in the destination is left untouched.
  for (int32_t r = 0; r < rows; ++r) {
    std::memcpy(dst + static_cast<size_t>(r) * dst_pitch, src + static_cast<size_t>(r) * src_pitch,
                static_cast<size_t>(row_bytes));
  }
}

}  // namespace

X11ScreenGrabber::X11ScreenGrabber(std::string name, bool sharedMemory)
    : name_(std::move(name)),
      want_shm_(sharedMemory),
      attachments_(std::make_shared<X11SharedMemory::Attachments>()) {}

// The XImage and the segment go first, the connection last.
X11ScreenGrabber::~X11ScreenGrabber() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fallback_image_ != nullptr) XDestroyImage(fallback_image_);
  own_.reset();
  // Closing the connection makes the server let go of every segment.
  attachments_->Forget();
  connection_.reset();
}

bool X11ScreenGrabber::IsAvailable() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ConnectLocked();
}

bool X11ScreenGrabber::UsesSharedMemory() {
  std::lock_guard<std::mutex> lock(mutex_);
  return shm_;
}

// One attempt only, as tried_ is set before the open. A server without the needed pixel format
// also leaves connection_ null, so it counts as unavailable from then on. Needs mutex_.
bool X11ScreenGrabber::ConnectLocked() {
  if (tried_) return connection_ != nullptr && !connection_->lost();
  tried_ = true;
  std::unique_ptr<X11Connection> connection = X11Connection::Open(name_);
  if (connection == nullptr) {
    LOG(LS_ERROR) << "X11ScreenGrabber: no X server answers at \"" << name_ << "\"";
    return false;
  }
  Display* display = connection->display();
  const int screen = DefaultScreen(display);
  Visual* visual = DefaultVisual(display, screen);
  const int depth = DefaultDepth(display, screen);
  const int bits = X11BitsPerPixel(display, depth);
  // Pixels are handed on without conversion, so the format must match exactly: with these masks
  // and the low byte first, a pixel lies in memory as blue, green, red and an unused byte.
  if (bits != 32 || visual->red_mask != 0xFF0000 || visual->green_mask != 0xFF00 ||
      visual->blue_mask != 0xFF || ImageByteOrder(display) != LSBFirst) {
    LOG(LS_ERROR) << "X11ScreenGrabber: the root visual is not 32-bit BGRX (depth " << depth
                  << ", " << bits << " bits per pixel, masks " << std::hex << visual->red_mask
                  << "/" << visual->green_mask << "/" << visual->blue_mask << std::dec
                  << "); screen capture is not available";
    return false;
  }
  connection_ = std::move(connection);
  visual_ = visual;
  depth_ = depth;
  shm_ = XShmQueryExtension(display);
  if (!shm_) {
    UseFallbackLocked("the X server has no MIT-SHM");
  } else if (!want_shm_) {
    UseFallbackLocked("shared memory is off");
  }
  return true;
}

// Final for this object: shm_ is set only in ConnectLocked's single attempt, so later grabs do not
// try shared memory again.
void X11ScreenGrabber::UseFallbackLocked(const char* why) {
  shm_ = false;
  LOG(LS_WARNING) << "X11ScreenGrabber: " << why << "; capturing with XGetImage";
}

void X11ScreenGrabber::FailedLocked(const DisplayRect& area) {
  // The root may have changed size: read it again before the next grab.
  root_known_ = false;
  if (failure_logged_) return;
  failure_logged_ = true;
  LOG(LS_WARNING) << "X11ScreenGrabber: the X server refused a grab of (" << area.x << ","
                  << area.y << "," << area.width << "," << area.height << ") (error "
                  << connection_->LastErrorCode() << ")";
}

// Memory that shares this grabber's attachments_ lets GrabInto have the server write straight into
// it; heap memory works too, at the price of a copy.
std::unique_ptr<PixelMemory> X11ScreenGrabber::NewPixelMemory(size_t bytes) {
  std::unique_ptr<PixelMemory> memory = X11SharedMemory::Make(bytes, attachments_);
  if (memory == nullptr) memory = HeapPixelMemory::Make(bytes);
  return memory;
}

// Cuts the area to the root, since the server refuses a grab that reaches outside it. The root
// size is cached to spare a round trip per grab and read again only if the area does not fit. A
// root that shrank shows up as a refused grab instead, after which FailedLocked drops the cached
// size.
ScreenGrabber::Outcome X11ScreenGrabber::ClampLocked(const DisplayRect& area,
                                                     DisplayRect* clamped) {
  if (!ConnectLocked()) return Outcome::kNotAvailable;
  bool fresh = false;
  if (!root_known_) {
    if (!connection_->RootSize(&root_.width, &root_.height)) return Outcome::kNotAvailable;
    root_known_ = fresh = true;
  }
  *clamped = IntersectRects(area, root_);
  if (!(*clamped == area) && !fresh) {
    // The root may have grown since it was read.
    if (!connection_->RootSize(&root_.width, &root_.height)) return Outcome::kNotAvailable;
    *clamped = IntersectRects(area, root_);
  }
  // kCaptured means only that there is something to grab; no pixels have been read yet.
  return clamped->IsEmpty() ? Outcome::kEmpty : Outcome::kCaptured;
}

// Has the server write the area into the segment at offset, as tightly packed rows of width * 4
// bytes; the caller makes sure they fit. kFailed has two meanings, told apart by shm_: off after a
// refused attach, where XGetImage may still work, and on when the grab itself failed.
ScreenGrabber::Outcome X11ScreenGrabber::GrabShmLocked(const DisplayRect& area,
                                                       X11SharedMemory* memory, size_t offset) {
  Display* display = connection_->display();
  attachments_->DetachQueued(connection_.get());
  if (!attachments_->Attach(connection_.get(), memory)) {
    if (connection_->lost()) return Outcome::kNotAvailable;
    UseFallbackLocked("the X server cannot attach shared memory");
    return Outcome::kFailed;
  }
  XShmSegmentInfo info{};
  attachments_->Find(memory, &info);
  // Creates just a header whose data pointer leads into the segment. Xlib derives the offset sent
  // to the server from that pointer and the segment's address.
  XImage* image =
      XShmCreateImage(display, visual_, static_cast<unsigned int>(depth_), ZPixmap,
                      reinterpret_cast<char*>(memory->data() + offset), &info,
                      static_cast<unsigned int>(area.width), static_cast<unsigned int>(area.height));
  if (image == nullptr) return Outcome::kFailed;
  const unsigned long mark = connection_->ErrorMark();
  const Status ok = XShmGetImage(display, connection_->root(), image, area.x, area.y, AllPlanes);
  // An shm image's destroy frees only the header.
  XDestroyImage(image);
  if (!ok || connection_->ErrorSince(mark)) {
    if (connection_->lost()) return Outcome::kNotAvailable;
    FailedLocked(area);
    return Outcome::kFailed;
  }
  return Outcome::kCaptured;
}

// The area must already be clamped. The image points into own_ or fallback_image_, so its pixels
// hold only until the next Grab or GrabInto on this object, or its destruction.
ScreenGrabber::Outcome X11ScreenGrabber::GrabLocked(const DisplayRect& area, Image* image) {
  if (shm_) {
    const size_t bytes = static_cast<size_t>(area.width) * static_cast<size_t>(area.height) * 4;
    // The segment is kept while it is large enough: 1920x1080 needs 8294400 bytes, and smaller
    // areas reuse it. The old one is released before a larger one is made, so the two are not held
    // together.
    if (own_ == nullptr || own_->size() < bytes) {
      own_.reset();
      own_ = X11SharedMemory::Make(bytes, attachments_);
      if (own_ == nullptr) UseFallbackLocked("no shared memory");
    }
  }
  if (shm_) {
    const Outcome outcome = GrabShmLocked(area, own_.get(), 0);
    if (outcome == Outcome::kCaptured) {
      *image = {own_->data(), area.width, area.height, area.width * 4};
    }
    // Only a refused attach (shm_ now off) goes on to XGetImage.
    if (outcome != Outcome::kFailed || shm_) return outcome;
  }
  if (fallback_image_ != nullptr) {
    XDestroyImage(fallback_image_);
    fallback_image_ = nullptr;
  }
  const unsigned long mark = connection_->ErrorMark();
  XImage* got = XGetImage(connection_->display(), connection_->root(), area.x, area.y,
                          static_cast<unsigned int>(area.width),
                          static_cast<unsigned int>(area.height), AllPlanes, ZPixmap);
  if (got == nullptr || connection_->ErrorSince(mark) || got->bits_per_pixel != 32) {
    if (got != nullptr) XDestroyImage(got);
    if (connection_->lost()) return Outcome::kNotAvailable;
    FailedLocked(area);
    return Outcome::kFailed;
  }
  // Kept alive because the returned image borrows its data; the next fallback grab or the
  // destructor frees it.
  fallback_image_ = got;
  *image = {reinterpret_cast<const uint8_t*>(got->data), area.width, area.height,
            got->bytes_per_line};
  return Outcome::kCaptured;
}

ScreenGrabber::Outcome X11ScreenGrabber::Grab(const DisplayRect& area, Image* image,
                                              DisplayRect* grabbed) {
  std::lock_guard<std::mutex> lock(mutex_);
  DisplayRect clamped;
  Outcome outcome = ClampLocked(area, &clamped);
  if (outcome != Outcome::kCaptured) return outcome;
  outcome = GrabLocked(clamped, image);
  if (outcome == Outcome::kCaptured && grabbed != nullptr) *grabbed = clamped;
  return outcome;
}

ScreenGrabber::Outcome X11ScreenGrabber::GrabInto(const DisplayRect& area, PixelMemory* memory,
                                                  size_t offset, int32_t bytesPerRow,
                                                  DisplayRect* grabbed) {
  std::lock_guard<std::mutex> lock(mutex_);
  DisplayRect clamped;
  Outcome outcome = ClampLocked(area, &clamped);
  if (outcome != Outcome::kCaptured) return outcome;
  const int64_t row_bytes = int64_t{clamped.width} * 4;
  // The memory is laid out for the requested area, so a clamped grab starts further in. With
  // offset 0, an area of 100x50 at (-10,-5) and 400 bytes per row, the clamped part is 90x45 at
  // (0,0): start is 5 * 400 + 10 * 4 = 2040 and end is 2040 + 44 * 400 + 360 = 20000. Pixels
  // outside the root are not written.
  const int64_t start = static_cast<int64_t>(offset) +
                        int64_t{clamped.y - area.y} * bytesPerRow + int64_t{clamped.x - area.x} * 4;
  const int64_t end = start + int64_t{clamped.height - 1} * bytesPerRow + row_bytes;
  if (memory == nullptr || bytesPerRow < row_bytes || end > static_cast<int64_t>(memory->size())) {
    LOG(LS_ERROR) << "GrabInto: the area does not fit the memory";
    return Outcome::kFailed;
  }
  auto* shared = dynamic_cast<X11SharedMemory*>(memory);
  // The direct path needs memory tied to this grabber's attachments and rows without gaps, because
  // the server writes them back to back. An area clamped in width usually has gaps and takes the
  // copy below.
  if (shm_ && shared != nullptr && shared->attachments() == attachments_.get() &&
      bytesPerRow == row_bytes) {
    outcome = GrabShmLocked(clamped, shared, static_cast<size_t>(start));
    if (outcome == Outcome::kCaptured && grabbed != nullptr) *grabbed = clamped;
    // As in GrabLocked, only a refused attach goes on; the grab is then repeated through XGetImage
    // and copied.
    if (outcome != Outcome::kFailed || shm_) return outcome;
  }
  Image image;
  outcome = GrabLocked(clamped, &image);
  if (outcome != Outcome::kCaptured) return outcome;
  CopyPixelRows(image.data, image.bytesPerRow, memory->data() + start, bytesPerRow,
                static_cast<int32_t>(row_bytes), clamped.height);
  if (grabbed != nullptr) *grabbed = clamped;
  return outcome;
}
