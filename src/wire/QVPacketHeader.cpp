/*
 * Converts the packet header between host-order fields and 6 wire bytes, and frames whole messages
 * with it. Compose relies on ForPayload to check the length and on Write to encode; Split relies
 * on Read and then checks that the payload has arrived too. Shifts do the conversion, so the
 * machine's byte order does not matter.
 */
#include "wire/QVPacketHeader.h"

#include <cstring>

#include "base/Check.h"
#include "base/Logging.h"

// Wire layout (6 bytes, multi-byte fields big-endian):
//
//    0       1       2       3       4       5
//  +-------+-------+-------+-------+-------+-------+
//  |     Type      |Version|Reservd|    Length     |
//  +-------+-------+-------+-------+-------+-------+
//  | Length payload bytes ...
//
//  Type     u16  QVPacketType
//  Version  u8   kRequestVersion (2) in requests, kAnswerVersion (0) in answers
//  Reserved u8   0
//  Length   u16  payload bytes that follow (0 to 65535)
bool QVPacketHeader::Read(const uint8_t* data, size_t size, QVPacketHeader* header) {
  if (!data || size < kSize) return false;
  header->Type = static_cast<uint16_t>((data[0] << 8) | data[1]);
  header->Version = data[2];
  header->Reserved = data[3];
  header->Length = static_cast<uint16_t>((data[4] << 8) | data[5]);
  return true;
}

void QVPacketHeader::Write(uint8_t* out) const {
  out[0] = static_cast<uint8_t>(Type >> 8);
  out[1] = static_cast<uint8_t>(Type & 0xFF);
  out[2] = Version;
  out[3] = Reserved;
  out[4] = static_cast<uint8_t>(Length >> 8);
  out[5] = static_cast<uint8_t>(Length & 0xFF);
}

std::array<uint8_t, QVPacketHeader::kSize> QVPacketHeader::ToBytes() const {
  // Can stay uninitialised because Write sets all six bytes.
  std::array<uint8_t, kSize> bytes;
  Write(bytes.data());
  return bytes;
}

bool QVPacketHeader::ForPayload(uint16_t type, uint8_t version, size_t payload_length,
                                QVPacketHeader* header) {
  // Must precede the cast below: 65536 would narrow to 0 and announce an empty payload.
  if (payload_length > kMaxPayloadLength) return false;
  header->Type = type;
  header->Version = version;
  header->Reserved = kReservedValue;
  header->Length = static_cast<uint16_t>(payload_length);
  return true;
}

bool QVPacketHeader::Compose(uint16_t type, uint8_t version, const void* payload,
                             size_t payload_length, std::vector<uint8_t>* message) {
  QVPacketHeader header;
  if (!ForPayload(type, version, payload_length, &header)) {
    LOG(LS_ERROR) << "Packet of type " << type << " not sent: payload of " << payload_length
                  << " bytes exceeds " << kMaxPayloadLength;
    return false;
  }
  QV_DCHECK(payload != nullptr || payload_length == 0);
  // Replaces the previous contents and may move the storage, so |payload| must not point into
  // |message|.
  message->resize(kSize + payload_length);
  header.Write(message->data());
  if (payload_length > 0) std::memcpy(message->data() + kSize, payload, payload_length);
  return true;
}

size_t QVPacketHeader::Split(const uint8_t* data, size_t size, QVPacketHeader* header,
                             const uint8_t** payload) {
  // Decoded into a local so that the caller's header stays unchanged if the payload is still
  // incomplete.
  QVPacketHeader read;
  if (!Read(data, size, &read)) return 0;
  // Added as size_t, so a Length of 65535 gives 65541 and does not wrap at 16 bits.
  const size_t total = kSize + read.Length;
  if (size < total) return 0;
  *header = read;
  *payload = read.Length > 0 ? data + kSize : nullptr;
  return total;
}
