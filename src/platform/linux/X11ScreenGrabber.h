// ScreenGrabber of an X server: XShm into a reused shared-memory image (or
// straight into the grabber's own PixelMemory), else XGetImage (logged once) when
// MIT-SHM is missing or the server cannot attach the segment.
//
// The root visual must be 32 bits per pixel with masks 0xFF0000/0xFF00/0xFF in
// LSB-first byte order; anything else is refused (one log) and the grabber is not
// available. The root's size is read at the first grab and again when an area
// reaches past it or a grab failed; a grab the server refuses (the root shrank in
// between) answers kFailed, logged once.
//
// Threading: see ScreenGrabber. The connection opens at the first call that needs
// it, on that call's thread; calls are serialised by a mutex.
#pragma once

#include <X11/Xlib.h>

#include <memory>
#include <mutex>
#include <string>

#include "platform/ScreenGrabber.h"
#include "platform/linux/X11SharedMemory.h"

class X11Connection;

class X11ScreenGrabber : public ScreenGrabber {
 public:
  // For the display |name| (empty: $DISPLAY); |sharedMemory| false grabs with
  // XGetImage from the start.
  explicit X11ScreenGrabber(std::string name, bool sharedMemory = true);
  ~X11ScreenGrabber() override;

  bool IsAvailable() override;
  std::unique_ptr<PixelMemory> NewPixelMemory(size_t bytes) override;
  Outcome Grab(const DisplayRect& area, Image* image, DisplayRect* grabbed) override;
  Outcome GrabInto(const DisplayRect& area, PixelMemory* memory, size_t offset,
                   int32_t bytesPerRow, DisplayRect* grabbed) override;

  // Whether grabs go through shared memory (false before the first connection).
  bool UsesSharedMemory();

 private:
  // Connects and checks the server once; false when it cannot be captured.
  bool ConnectLocked();
  // Connects, then |area| clamped to the root (kCaptured: not empty); reads the
  // root's size when unknown or too small.
  Outcome ClampLocked(const DisplayRect& area, DisplayRect* clamped);
  Outcome GrabLocked(const DisplayRect& area, Image* image);
  Outcome GrabShmLocked(const DisplayRect& area, X11SharedMemory* memory, size_t offset);
  void UseFallbackLocked(const char* why);
  void FailedLocked(const DisplayRect& area);

  const std::string name_;
  const bool want_shm_;
  const std::shared_ptr<X11SharedMemory::Attachments> attachments_;
  std::mutex mutex_;
  bool tried_ = false;                           // guarded by mutex_
  std::unique_ptr<X11Connection> connection_;    // guarded by mutex_
  Visual* visual_ = nullptr;                     // guarded by mutex_
  int depth_ = 0;                                // guarded by mutex_
  bool shm_ = false;                             // guarded by mutex_
  bool root_known_ = false;                      // guarded by mutex_
  DisplayRect root_;                             // guarded by mutex_
  std::unique_ptr<X11SharedMemory> own_;         // guarded by mutex_: the reused image
  XImage* fallback_image_ = nullptr;             // guarded by mutex_
  bool failure_logged_ = false;                  // guarded by mutex_
};
