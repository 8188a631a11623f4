/*
 * Builds the two fixed-size messages of the channel-create exchange and reads the status from an
 * answer. Both builders start from a zeroed array, have the 6 header bytes written through
 * QVPacketHeader and then place the payload by offset.
 */
#include "wire/QVLanChannelRequest.h"

#include "wire/QVPacketHeader.h"
#include "wire/QVPacketType.h"

namespace {

void LanRequestPutLE32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The header of both messages: version and reserved 0.
void LanRequestWriteHeader(uint8_t* out, uint16_t type, size_t length) {
  QVPacketHeader header;
  header.Type = type;
  header.Version = QVPacketHeader::kAnswerVersion;
  header.Length = static_cast<uint16_t>(length);
  header.Write(out);
}

}  // namespace

std::array<uint8_t, QVLanChannelRequest::kSize> QVLanChannelRequest::ToBytes() const {
  std::array<uint8_t, kSize> bytes{};
  LanRequestWriteHeader(bytes.data(), PT_CHANNEL_CREATE, kPayloadLength);
  // The signed id travels as its bit pattern: -1 becomes FF FF FF FF.
  LanRequestPutLE32(&bytes[6], static_cast<uint32_t>(ChannelId));
  LanRequestPutLE32(&bytes[10], ChannelType);
  LanRequestPutLE32(&bytes[14], Kind);
  return bytes;
}

std::array<uint8_t, QVLanChannelRequest::kAnswerSize> QVLanChannelRequest::AnswerBytes(
    uint16_t status) {
  std::array<uint8_t, kAnswerSize> bytes{};
  LanRequestWriteHeader(bytes.data(), PT_CHANNEL_ANSWER, kAnswerPayloadLength);
  // Bytes 8 and 9 keep their initial zeros but count towards the payload length of 4.
  bytes[6] = static_cast<uint8_t>(status >> 8);
  bytes[7] = static_cast<uint8_t>(status);
  return bytes;
}

uint16_t QVLanChannelRequest::AnswerStatus(const uint8_t (&answer)[kAnswerSize]) {
  return static_cast<uint16_t>((answer[6] << 8) | answer[7]);
}
