/*
 * Turns the data events of one ticket into whole pictures with a small state machine: a length
 * header, then the body piece by piece. OnData adds each event to the current piece; a full header
 * goes through ProcessHeaderBuffer, a full body piece straight to SetupNextReceiveBuffer, which
 * sizes the next piece or moves the finished bytes to m_Picture for TakePicture. A drop parks the
 * machine until Restart.
 */
#include "ui/PreviewAssembler.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/Logging.h"

PreviewAssembler::PreviewAssembler(uint32_t ticket) : m_Ticket(ticket) {}

// A finished picture that was not taken yet stays in m_Picture.
void PreviewAssembler::Restart() {
  m_ReceiveState = kWaiting;
  m_BufferLength = 0;
  m_BufferOffset = 0;
  m_DataLen = 0;
  m_DataOffset = 0;
  m_ImageData.clear();
}

void PreviewAssembler::Begin() {
  m_BufferOffset = 0;
  m_BufferLength = kHeaderLength;
  m_DataLen = 0;
  m_DataOffset = 0;
  m_ImageData.clear();
  m_ReceiveState = kHeader;
}

void PreviewAssembler::Drop(const char* reason) {
  if (m_ReceiveState == kDiscarding) return;
  LOG(LS_WARNING) << "Joiner preview on ticket " << m_Ticket << ": picture dropped (" << reason
                  << ")";
  Discard();
}

void PreviewAssembler::Discard() {
  m_ImageData.clear();
  // clear() alone would keep the capacity, which may have grown to megabytes.
  m_ImageData.shrink_to_fit();
  m_BufferLength = 0;
  m_BufferOffset = 0;
  m_ReceiveState = kDiscarding;
}

PreviewAssembler::Outcome PreviewAssembler::OnData(uint32_t ticket, const uint8_t* data,
                                                   size_t length) {
  if (ticket != m_Ticket || m_ReceiveState == kDiscarding) return Outcome::kIgnored;
  if (data == nullptr) length = 0;
  if (m_ReceiveState == kWaiting) Begin();
  // By now even an empty event has moved a waiting assembler on to the header state.
  if (length == 0) return Outcome::kPartial;
  // A piece never takes bytes of the next one: the stream would no longer line up.
  if (length > m_BufferLength - m_BufferOffset) {
    Drop("an event overshoots its piece");
    return Outcome::kDropped;
  }
  if (m_ReceiveState == kHeader) {
    std::memcpy(m_Header + m_BufferOffset, data, length);
  } else {
    m_ImageData.insert(m_ImageData.end(), data, data + length);
    m_DataOffset += length;
  }
  // The cast loses nothing: length is at most what the piece still wants, a 32-bit value.
  m_BufferOffset += static_cast<uint32_t>(length);
  if (m_BufferOffset != m_BufferLength) return Outcome::kPartial;
  m_BufferOffset = 0;
  if (m_ReceiveState == kHeader) return ProcessHeaderBuffer();
  return SetupNextReceiveBuffer();
}

PreviewAssembler::Outcome PreviewAssembler::ProcessHeaderBuffer() {
  uint64_t total = 0;
  // Eight bytes fill the 64 bits exactly: six zero bytes, then 80 05, give 0x8005, or 32773.
  for (uint8_t byte : m_Header) total = (total << 8) | byte;
  if (total > kMaxPictureLength) {
    LOG(LS_WARNING) << "Joiner preview on ticket " << m_Ticket << ": picture dropped (" << total
                    << " bytes, over the limit of " << kMaxPictureLength << ")";
    Discard();
    return Outcome::kDropped;
  }
  m_DataLen = total;
  m_DataOffset = 0;
  // Grown as the pieces come: a header alone holds no memory for the length it claims.
  m_ImageData.reserve(static_cast<size_t>(std::min<uint64_t>(total, kMaxPieceLength)));
  return SetupNextReceiveBuffer();
}

PreviewAssembler::Outcome PreviewAssembler::SetupNextReceiveBuffer() {
  // A length of 32773 makes a piece of 32768 bytes, then one of 5; with length 0 the header alone
  // completes an empty picture.
  if (m_DataOffset < m_DataLen) {
    m_BufferLength = static_cast<uint32_t>(
        std::min<uint64_t>(m_DataLen - m_DataOffset, kMaxPieceLength));
    m_ReceiveState = kBody;
    return Outcome::kPartial;
  }
  m_Picture = std::move(m_ImageData);
  m_ImageData = std::vector<uint8_t>();
  m_BufferLength = 0;
  m_BufferOffset = 0;
  m_DataOffset = 0;
  m_ReceiveState = kWaiting;
  return Outcome::kPicture;
}

std::vector<uint8_t> PreviewAssembler::TakePicture() {
  std::vector<uint8_t> picture = std::move(m_Picture);
  m_Picture = std::vector<uint8_t>();
  return picture;
}
