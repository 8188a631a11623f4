// The demultiplexer of the "data" channel: it reassembles sub-channel frames from
// the byte stream, in whatever pieces they arrive, and hands each payload to the
// handler of its sub-channel id, or appends it to that id's SubChannelBuffer when
// no handler is registered.
//
// Frame (the length in host byte order, little-endian here):
//   offset 0  u8      0xAA
//   offset 1  u8      0x55
//   offset 2  u8      sub-channel id
//   offset 3  u8      not examined
//   offset 4  u32 LE  payload length n
//   offset 8  n bytes payload
//
// Rules: wrong sync bytes are logged (once) and the frame is taken by its id and
// length all the same; a piece's tail of at most 8 bytes is held for the next
// piece (so an empty frame ending a piece is dispatched with the next one); a frame
// whose 8 + n exceeds kReassemblyCapacity is skipped whole wherever it falls (logged
// once), so delivery never depends on how the stream was cut.
//
// Threading: Callback runs on the channel's pump thread only (no lock on the
// reassembly state); handlers run there synchronously and must not block.
// RegisterSubChannel before the channel connects. The buffers' map has its own
// lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "jingle/QVJingleCallBackAdapt.h"
#include "jingle/SubChannelBuffer.h"

namespace qvjingle {

class DataChannelRemap : public QVJingleCallBackAdapt {
 public:
  static constexpr int32_t kHeaderSize = 8;
  static constexpr int32_t kReassemblyCapacity = 32768;

  DataChannelRemap();
  ~DataChannelRemap() override;

  // Consumes m_Length bytes at m_pData.
  void Callback() override;
  // The same with an explicit piece.
  void Consume(const char* piece, size_t length);

  // Replaces an earlier handler of |id| (not owned).
  void RegisterSubChannel(int32_t id, QVJingleCallBackAdapt* handler);
  // Marks every sub-channel buffer closed and wakes its waiters.
  void CloseBuffers();
  // The buffer of |id|, or null while none was needed.
  SubChannelBuffer* GetBuffer(int32_t id);

 private:
  void Dispatch(int32_t id, const char* payload, int32_t length);
  void CheckSync(const char* header);
  void SkipTooLong(uint64_t total);

  std::vector<char> m_Reassembly;
  int32_t m_Buffered = 0;
  [[maybe_unused]] const int32_t m_HeaderSize = kHeaderSize;
  uint64_t m_Skip = 0;
  bool m_SyncLogged = false;
  bool m_OverflowLogged = false;
  std::map<int32_t, QVJingleCallBackAdapt*> m_Handlers;
  std::recursive_mutex m_BufferLock;
  std::map<int32_t, std::unique_ptr<SubChannelBuffer>> m_Buffers;
};

}  // namespace qvjingle
