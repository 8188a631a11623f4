/*
 * Maps enough whole pages for the bytes plus one more, which it then makes inaccessible.
 */
#include "support/media/GuardedFrame.h"

#include <sys/mman.h>
#include <unistd.h>

namespace qvtest {

GuardedFrame::GuardedFrame(size_t bytes) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t readable = (bytes + page - 1) / page * page;
  void* base = mmap(nullptr, readable + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                    -1, 0);
  if (base == MAP_FAILED) return;
  base_ = static_cast<uint8_t*>(base);
  mapped_ = readable + page;
  // On failure data() stays null, yet base_ is set, so the destructor still unmaps.
  if (mprotect(base_ + readable, page, PROT_NONE) != 0) return;
  // With 4096-byte pages, 5000 bytes start at offset 8192 - 5000 = 3192.
  data_ = base_ + readable - bytes;
}

GuardedFrame::~GuardedFrame() {
  if (base_ != nullptr) munmap(base_, mapped_);
}

}  // namespace qvtest
