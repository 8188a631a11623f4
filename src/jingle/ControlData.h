// One queued send of a data channel: a buffer from the C allocator and its length.
// The item owns the buffer until Take moves it out; destroying an item that still
// holds its buffer frees it.
#pragma once

#include <cstdint>

#include "base/MessageData.h"

namespace qvjingle {

class ControlData : public talk_base::MessageData {
 public:
  // Takes |buffer| (malloc'd).
  ControlData(char* buffer, int32_t length) : m_pBuffer(buffer), m_Length(length) {}
  ~ControlData() override;

  int32_t length() const { return m_Length; }
  // Moves the buffer to the caller.
  char* Take();

 private:
  char* m_pBuffer;
  int32_t m_Length;
};

}  // namespace qvjingle
