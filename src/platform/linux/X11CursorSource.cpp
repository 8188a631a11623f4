/*
 * Reads the pointer's image and position from an X server and fills the caller's Cursor with them.
 * Current takes the mutex, has ConnectLocked open the connection on first use, then asks XFixes
 * for the image. The caller's Cursor serves as the cache: its serial decides whether the pixels
 * are converted again, so passing the same object each time saves the copy.
 */
#include "platform/linux/X11CursorSource.h"

#include <X11/extensions/Xfixes.h>

#include "base/Logging.h"
#include "platform/linux/X11Connection.h"

namespace {

// Cursors larger than this on either side are not taken (XFixes allows 32767).
constexpr int kMaxCursorSide = 1024;

}  // namespace

X11CursorSource::X11CursorSource(std::string name) : name_(std::move(name)) {}

X11CursorSource::~X11CursorSource() = default;

// Makes a single attempt for the object's life. tried_ is set before the open, so a failure is
// logged once and connection_ stays null, which later calls report as unavailable. A lost
// connection is not reopened. Needs mutex_.
bool X11CursorSource::ConnectLocked() {
  if (tried_) return connection_ != nullptr && !connection_->lost();
  tried_ = true;
  std::unique_ptr<X11Connection> connection = X11Connection::Open(name_);
  if (connection == nullptr) {
    LOG(LS_ERROR) << "X11CursorSource: no X server answers at \"" << name_ << "\"";
    return false;
  }
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (!XFixesQueryExtension(connection->display(), &event_base, &error_base) ||
      !XFixesQueryVersion(connection->display(), &major, &minor) || major < 1) {
    LOG(LS_ERROR) << "X11CursorSource: the X server has no XFixes; no cursor";
    return false;
  }
  connection_ = std::move(connection);
  return true;
}

CursorSource::Outcome X11CursorSource::Current(Cursor* cursor) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ConnectLocked()) return Outcome::kNotAvailable;
  const unsigned long mark = connection_->ErrorMark();
  XFixesCursorImage* image = XFixesGetCursorImage(connection_->display());
  if (image == nullptr || connection_->ErrorSince(mark)) {
    if (image != nullptr) XFree(image);
    if (connection_->lost()) return Outcome::kNotAvailable;
    if (!failure_logged_) {
      failure_logged_ = true;
      LOG(LS_WARNING) << "X11CursorSource: the X server gave no cursor image";
    }
    return Outcome::kFailed;
  }
  Outcome outcome = Outcome::kOk;
  // The position is taken on each successful read, even when the shape is unchanged or too large
  // to take.
  cursor->x = image->x;
  cursor->y = image->y;
  const uint32_t serial = static_cast<uint32_t>(image->cursor_serial);
  if (image->width > kMaxCursorSide || image->height > kMaxCursorSide) {
    // The shape and serial of the previous cursor stay in place here; only the position has moved
    // on.
    outcome = Outcome::kFailed;
  } else if (serial != cursor->serial || cursor->pixels.empty()) {
    cursor->xhot = image->xhot;
    cursor->yhot = image->yhot;
    cursor->width = image->width;
    cursor->height = image->height;
    cursor->serial = serial;
    const size_t count = static_cast<size_t>(image->width) * image->height;
    cursor->pixels.resize(count);
    for (size_t i = 0; i < count; ++i) {
      // For example, the word 0xFFFFFFFF80402010 becomes the pixel 0x80402010.
      cursor->pixels[i] = static_cast<uint32_t>(image->pixels[i] & 0xFFFFFFFFu);
    }
  }
  XFree(image);
  return outcome;
}
