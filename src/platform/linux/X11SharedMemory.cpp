/*
 * Creates System V shared-memory segments and keeps the records of which ones an X server has
 * attached. Make allocates and maps a segment, Attach hands it to the server and records it, and
 * the destructor moves that record to a queue that DetachQueued later empties. Records are keyed
 * by the memory object's address, and both lists share one mutex.
 */
#include "platform/linux/X11SharedMemory.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>

#include "base/Logging.h"
#include "platform/linux/X11Connection.h"

std::unique_ptr<X11SharedMemory> X11SharedMemory::Make(size_t bytes,
                                                       std::shared_ptr<Attachments> attachments) {
  if (bytes == 0) return nullptr;
  const int shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (shmid < 0) {
    LOG_ERRNO(LS_WARNING) << "X11SharedMemory: shmget of " << bytes << " bytes";
    return nullptr;
  }
  void* address = shmat(shmid, nullptr, 0);
  // shmat reports failure as the pointer value -1, not null. The new segment must be removed here,
  // since a System V segment otherwise outlives the process.
  if (address == reinterpret_cast<void*>(-1)) {
    LOG_ERRNO(LS_WARNING) << "X11SharedMemory: shmat";
    shmctl(shmid, IPC_RMID, nullptr);
    return nullptr;
  }
  std::memset(address, 0, bytes);
  return std::unique_ptr<X11SharedMemory>(new X11SharedMemory(
      shmid, static_cast<uint8_t*>(address), bytes, std::move(attachments)));
}

X11SharedMemory::X11SharedMemory(int shmid, uint8_t* data, size_t size,
                                 std::shared_ptr<Attachments> attachments)
    : shmid_(shmid), data_(data), size_(size), attachments_(std::move(attachments)) {}

X11SharedMemory::~X11SharedMemory() {
  // Must run while this object still exists: records are matched by address, so a stale one would
  // make a new object at the same address look attached.
  if (attachments_ != nullptr) attachments_->Released(this);
  if (!removed_) shmctl(shmid_, IPC_RMID, nullptr);
  shmdt(data_);
}

void X11SharedMemory::MarkRemoved() {
  if (removed_) return;
  shmctl(shmid_, IPC_RMID, nullptr);
  removed_ = true;
}

bool X11SharedMemory::Attachments::Attach(X11Connection* connection, X11SharedMemory* memory) {
  XShmSegmentInfo info{};
  if (Find(memory, &info)) return true;
  info.shmid = memory->shmid();
  info.shmaddr = reinterpret_cast<char*>(memory->data());
  info.readOnly = False;
  // XShmAttach only queues its request, so a refusal arrives later as an X error. The mark taken
  // beforehand ties that error to this call.
  const unsigned long mark = connection->ErrorMark();
  const bool sent = XShmAttach(connection->display(), &info);
  if (!sent || connection->FailedSince(mark)) return false;
  // The server holds the segment now: it goes away once both sides let go.
  memory->MarkRemoved();
  std::lock_guard<std::mutex> lock(mutex_);
  attached_.push_back({memory, info});
  return true;
}

bool X11SharedMemory::Attachments::Find(const X11SharedMemory* memory, XShmSegmentInfo* info) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Attached& a : attached_) {
    if (a.memory == memory) {
      *info = a.info;
      return true;
    }
  }
  return false;
}

void X11SharedMemory::Attachments::Released(const X11SharedMemory* memory) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find_if(attached_.begin(), attached_.end(),
                         [memory](const Attached& a) { return a.memory == memory; });
  if (it == attached_.end()) return;
  // The copied info is all XShmDetach needs, so the detach can happen after the memory object is
  // gone.
  released_.push_back(it->info);
  attached_.erase(it);
}

void X11SharedMemory::Attachments::DetachQueued(X11Connection* connection) {
  std::vector<XShmSegmentInfo> released;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Swapping the list out keeps the lock short: a destructor on another thread never waits for
    // the X calls below.
    released.swap(released_);
  }
  for (XShmSegmentInfo& info : released) XShmDetach(connection->display(), &info);
}

void X11SharedMemory::Attachments::Forget() {
  std::lock_guard<std::mutex> lock(mutex_);
  attached_.clear();
  released_.clear();
}
