/*
 * Cuts a byte stream into frames and routes each payload by its sub-channel id. Consume first uses
 * up m_Skip, then completes the frame held in m_Reassembly, then walks the remaining frames inside
 * the piece and keeps the unfinished tail. m_Skip and m_Buffered carry the position from one piece
 * to the next, and at most one of them is nonzero when Consume returns.
 */
#include "jingle/DataChannelRemap.h"

#include <algorithm>
#include <cstring>

#include "base/Logging.h"
#include "jingle/RVideoFrame.h"

namespace qvjingle {

DataChannelRemap::DataChannelRemap() : m_Reassembly(kReassemblyCapacity) {}

DataChannelRemap::~DataChannelRemap() { CloseBuffers(); }

void DataChannelRemap::RegisterSubChannel(int32_t id, QVJingleCallBackAdapt* handler) {
  m_Handlers[id] = handler;
}

void DataChannelRemap::CloseBuffers() {
  std::lock_guard<std::recursive_mutex> lock(m_BufferLock);
  for (auto& entry : m_Buffers) entry.second->Close();
}

SubChannelBuffer* DataChannelRemap::GetBuffer(int32_t id) {
  std::lock_guard<std::recursive_mutex> lock(m_BufferLock);
  auto it = m_Buffers.find(id);
  return it == m_Buffers.end() ? nullptr : it->second.get();
}

void DataChannelRemap::Callback() {
  if (m_pData && m_Length > 0) Consume(m_pData, static_cast<size_t>(m_Length));
}

void DataChannelRemap::CheckSync(const char* header) {
  // The casts matter where char is signed: there the byte 0xAA reads as -86 and would not compare
  // equal to 0xAA.
  if (static_cast<uint8_t>(header[0]) == 0xAA && static_cast<uint8_t>(header[1]) == 0x55) return;
  if (!m_SyncLogged) {
    m_SyncLogged = true;
    LOG(LS_ERROR) << "Callback: Jingle Domain : channel resolve header error";
  }
}

void DataChannelRemap::SkipTooLong(uint64_t total) {
  if (!m_OverflowLogged) {
    m_OverflowLogged = true;
    LOG(LS_ERROR) << "Callback: Jingle Domain : channel buffer overflow (a frame of " << total
                  << " bytes is skipped)";
  }
}

void DataChannelRemap::Consume(const char* piece, size_t n) {
  size_t pos = 0;
  // The rest of a frame too long to hold.
  if (m_Skip > 0) {
    // A skip can span many pieces: with 40000 bytes left, a piece of 1000 is swallowed whole and
    // leaves 39000.
    const size_t k = static_cast<size_t>(std::min<uint64_t>(m_Skip, n));
    pos += k;
    m_Skip -= k;
    if (pos == n) return;
  }

  // Step A: a partial frame is held.
  if (m_Buffered > 0) {
    // The length field cannot be read until all 8 header bytes are together; with 3 held, 5 more
    // are taken from the piece.
    if (m_Buffered < kHeaderSize) {
      const size_t k = std::min<size_t>(kHeaderSize - m_Buffered, n - pos);
      std::memcpy(m_Reassembly.data() + m_Buffered, piece + pos, k);
      m_Buffered += static_cast<int32_t>(k);
      pos += k;
      if (m_Buffered < kHeaderSize) return;
    }
    CheckSync(m_Reassembly.data());
    const uint32_t length = ReadLE32(reinterpret_cast<const uint8_t*>(m_Reassembly.data()) + 4);
    // Summed in 64 bits, since in 32 bits a length of 0xFFFFFFFF would wrap to a total of 7 and
    // pass the capacity check.
    const uint64_t total = uint64_t{kHeaderSize} + length;
    if (total > static_cast<uint64_t>(kReassemblyCapacity)) {
      SkipTooLong(total);
      // The bytes already held count as skipped: a total of 40008 with 8 held leaves 40000 to
      // drop.
      m_Skip = total - static_cast<uint64_t>(m_Buffered);
      m_Buffered = 0;
      const size_t k = static_cast<size_t>(std::min<uint64_t>(m_Skip, n - pos));
      pos += k;
      m_Skip -= k;
      if (pos == n) return;
    } else {
      // The subtraction cannot go below zero: what is held is either at most 8 bytes or less than
      // its whole frame, and total is at least 8.
      const size_t k = std::min<size_t>(n - pos, static_cast<size_t>(total) - m_Buffered);
      std::memcpy(m_Reassembly.data() + m_Buffered, piece + pos, k);
      m_Buffered += static_cast<int32_t>(k);
      pos += k;
      if (static_cast<uint64_t>(m_Buffered) < total) return;
      // Cleared before step B, which starts a new tail at offset 0. The payload handed out next
      // lies in m_Reassembly and is overwritten by a later partial frame, so a handler must copy
      // what it wants to keep.
      m_Buffered = 0;
      Dispatch(static_cast<uint8_t>(m_Reassembly[2]), m_Reassembly.data() + kHeaderSize,
               static_cast<int32_t>(length));
    }
  }

  // Step B: the rest of the piece.
  while (pos < n) {
    const size_t rest = n - pos;
    if (rest <= static_cast<size_t>(kHeaderSize)) {
      std::memcpy(m_Reassembly.data(), piece + pos, rest);
      m_Buffered = static_cast<int32_t>(rest);
      return;
    }
    const char* header = piece + pos;
    CheckSync(header);
    const uint32_t length = ReadLE32(reinterpret_cast<const uint8_t*>(header) + 4);
    const uint64_t total = uint64_t{kHeaderSize} + length;
    if (total > static_cast<uint64_t>(kReassemblyCapacity)) {
      SkipTooLong(total);
      const size_t k = static_cast<size_t>(std::min<uint64_t>(total, rest));
      pos += k;
      // With a total of 40008 and 1000 bytes left in the piece, 39008 remain and the loop ends; a
      // frame that ends inside the piece leaves 0 and the next header follows.
      m_Skip = total - k;
      continue;
    }
    if (rest < total) {
      // Fits, because rest is below total and total is within the capacity.
      std::memcpy(m_Reassembly.data(), header, rest);
      m_Buffered = static_cast<int32_t>(rest);
      return;
    }
    // Whole in the piece: straight from it, no copy.
    Dispatch(static_cast<uint8_t>(header[2]), header + kHeaderSize, static_cast<int32_t>(length));
    pos += static_cast<size_t>(total);
  }
}

void DataChannelRemap::Dispatch(int32_t id, const char* payload, int32_t length) {
  auto it = m_Handlers.find(id);
  if (it != m_Handlers.end() && it->second) {
    it->second->m_pData = payload;
    it->second->m_Length = length;
    it->second->Callback();
    return;
  }
  SubChannelBuffer* buffer = nullptr;
  {
    // The lock covers the map lookup only, so appending does not hold up GetBuffer. The pointer
    // stays valid afterwards because entries are not erased while this object lives.
    std::lock_guard<std::recursive_mutex> lock(m_BufferLock);
    auto& slot = m_Buffers[id];
    if (!slot) slot = std::make_unique<SubChannelBuffer>();
    buffer = slot.get();
  }
  buffer->OnDataRecved(payload, length);
}

}  // namespace qvjingle
