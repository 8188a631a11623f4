// PixelMemory in a System V shared-memory segment that an X server can write into
// (MIT-SHM), so a grab fills it without a copy.
//
// A segment is attached to a grabber's connection lazily, on the grabber's thread,
// and recorded in that grabber's Attachments; the segment is marked for removal as
// soon as the server holds it (or at destruction when it never did), so it goes
// away with its last user. Destroying the memory (on any thread) queues the
// server-side detach for the grabber's thread; closing the grabber's connection
// detaches everything left.
//
// Threading: Attachments is safe from any thread; the X calls (Attach,
// DetachQueued) are made by the grabber's thread only.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <memory>
#include <mutex>
#include <vector>

#include "platform/PixelMemory.h"

class X11Connection;

class X11SharedMemory : public PixelMemory {
 public:
  class Attachments {
   public:
    // Attaches |memory| to |connection| unless it is attached; false (memory left
    // unattached) when the server refuses.
    bool Attach(X11Connection* connection, X11SharedMemory* memory);
    // Copies the attachment of |memory| into |info|; false when it has none.
    bool Find(const X11SharedMemory* memory, XShmSegmentInfo* info);
    // Detaches what destroyed memory left behind.
    void DetachQueued(X11Connection* connection);
    // The connection is closing: the server drops every attachment itself.
    void Forget();

   private:
    friend class X11SharedMemory;
    void Released(const X11SharedMemory* memory);

    struct Attached {
      const X11SharedMemory* memory;
      XShmSegmentInfo info;
    };
    std::mutex mutex_;
    std::vector<Attached> attached_;          // guarded by mutex_
    std::vector<XShmSegmentInfo> released_;  // guarded by mutex_
  };

  // A segment of |bytes| (zeroed), recorded in |attachments| once attached; null,
  // logged, when the system gives none.
  static std::unique_ptr<X11SharedMemory> Make(size_t bytes,
                                               std::shared_ptr<Attachments> attachments);
  ~X11SharedMemory() override;

  uint8_t* data() const override { return data_; }
  size_t size() const override { return size_; }
  int shmid() const { return shmid_; }
  // The attachment records of the grabber that made it.
  const Attachments* attachments() const { return attachments_.get(); }
  // Whether the segment is still to be marked for removal.
  bool removal_pending() const { return !removed_; }
  void MarkRemoved();

 private:
  X11SharedMemory(int shmid, uint8_t* data, size_t size, std::shared_ptr<Attachments> attachments);

  const int shmid_;
  uint8_t* const data_;
  const size_t size_;
  bool removed_ = false;
  const std::shared_ptr<Attachments> attachments_;
};
