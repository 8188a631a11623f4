// Memory whose last byte is the last one before a page that cannot be read: a
// reader that runs past the end faults at once, instrumented or not (as it would
// on a captured frame of exactly whole pages).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvtest {

class GuardedFrame {
 public:
  // |bytes| ending at the guard page; data() is null when the mapping failed.
  explicit GuardedFrame(size_t bytes);
  ~GuardedFrame();
  GuardedFrame(const GuardedFrame&) = delete;
  GuardedFrame& operator=(const GuardedFrame&) = delete;

  uint8_t* data() const { return data_; }

 private:
  uint8_t* base_ = nullptr;
  uint8_t* data_ = nullptr;
  size_t mapped_ = 0;
};

}  // namespace qvtest
