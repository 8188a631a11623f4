/*
 * Collects received bytes in a fixed buffer allocated up front, with m_Filled marking how much of
 * it is valid. Appending and closing change the state under the lock and touch the event only
 * after releasing it.
 */
#include "jingle/SubChannelBuffer.h"

#include <algorithm>
#include <cstring>

#include "base/Logging.h"

namespace qvjingle {

SubChannelBuffer::SubChannelBuffer() : m_Data(kCapacity) {}

bool SubChannelBuffer::OnDataRecved(const char* data, int32_t length) {
  bool whole = true;
  bool log = false;
  {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    // With 32760 bytes held, a 20-byte payload has 8 bytes copied and the call returns false. The
    // lower bound of 0 keeps a negative length away from memcpy.
    const int32_t copied = std::max(0, std::min(length, kCapacity - m_Filled));
    if (copied > 0) std::memcpy(m_Data.data() + m_Filled, data, static_cast<size_t>(copied));
    m_Filled += copied;
    whole = copied == length;
    log = !whole && !m_OverflowLogged;
    if (log) m_OverflowLogged = true;
  }
  if (log) LOG(LS_ERROR) << "OnDataRecved: Jingle Domain : Channel buffer overflow";
  m_DataEvent.Signal();
  return whole;
}

void SubChannelBuffer::Close() {
  {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    m_Closed = true;
  }
  m_DataEvent.Close();
}

int32_t SubChannelBuffer::filled() const {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  return m_Filled;
}

bool SubChannelBuffer::closed() const {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  return m_Closed;
}

std::vector<char> SubChannelBuffer::Contents() const {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  return std::vector<char>(m_Data.begin(), m_Data.begin() + m_Filled);
}

}  // namespace qvjingle
