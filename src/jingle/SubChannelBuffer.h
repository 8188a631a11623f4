// The bytes of one sub-channel of the "data" channel that has no handler: up to
// kCapacity bytes, then every later payload is dropped (logged once). Nothing reads them
// yet; the data event is signalled at each append and closed with the buffer.
//
// Threading: every call is safe from any thread (the buffer's own lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/ConditionEvent.h"

namespace qvjingle {

class SubChannelBuffer {
 public:
  static constexpr int32_t kCapacity = 32768;

  SubChannelBuffer();

  // Appends what fits; false when the payload did not fit whole (logged).
  bool OnDataRecved(const char* data, int32_t length);
  // Marks it closed and wakes waiters.
  void Close();

  int32_t filled() const;
  bool closed() const;
  std::vector<char> Contents() const;
  ConditionEvent& data_event() { return m_DataEvent; }

 private:
  mutable std::recursive_mutex m_Lock;
  std::vector<char> m_Data;
  int32_t m_Filled = 0;
  bool m_Closed = false;
  bool m_OverflowLogged = false;
  ConditionEvent m_DataEvent;
};

}  // namespace qvjingle
