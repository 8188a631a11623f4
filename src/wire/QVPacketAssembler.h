// Assembles whole messages (QVPacketHeader.h: 6-byte header, then Length payload
// bytes) from a byte stream as it arrives, in pieces of any size, without waiting
// for more: the reader of a shared message channel feeds it what each read brings
// and takes each message once it is whole.
//
//   +------+---------+----------+-----------+------------------------+
//   | Type | Version | Reserved | Length    | payload (Length bytes) |
//   | u16  | u8      | u8       | u16       |                        |
//   +------+---------+----------+-----------+------------------------+
//   big-endian Type and Length; at most 6 + 65535 bytes per message.
//
// Every header is valid (the 16-bit Length bounds the message), so the assembler
// never loses step: a message of a type nobody takes is still taken whole.
//
// Use: Feed bytes; whenever HasMessage() is true, TakeMessage() before feeding on
// (Feed takes nothing while a whole message waits).
//
// Threading: one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "wire/QVPacketHeader.h"

class QVPacketAssembler {
 public:
  QVPacketAssembler();

  // Takes bytes of |data| up to the end of the message being assembled and returns
  // how many it took: fewer than |size| only when a message became whole.
  size_t Feed(const uint8_t* data, size_t size);

  // A whole message waits.
  bool HasMessage() const;
  // Some bytes of a message have arrived, but not all of it.
  bool InMessage() const { return !HasMessage() && !m_Message.empty(); }
  // The whole message (header and payload) and a fresh start; empty when none waits.
  std::vector<uint8_t> TakeMessage();
  // Bytes of the message being assembled.
  size_t Buffered() const { return m_Message.size(); }
  // Forgets a message in progress.
  void Reset();

 private:
  // The header's Length once its 6 bytes are in.
  size_t Expected() const;

  std::vector<uint8_t> m_Message;
};
