/*
 * Builds and reads the ten fixed bytes in front of a data payload, shifting each 16-bit number in
 * and out high byte first, so the host's own byte order plays no part.
 */
#include "services/DataPacket.h"

#include <cstring>

#include "wire/QVPacketType.h"

namespace {

void PutU16(unsigned char* out, unsigned value) {
  out[0] = static_cast<unsigned char>((value >> 8) & 0xFF);
  out[1] = static_cast<unsigned char>(value & 0xFF);
}

uint16_t GetU16(const unsigned char* in) {
  return static_cast<uint16_t>((in[0] << 8) | in[1]);
}

}  // namespace

bool DataPacket::Compose(unsigned destination, unsigned exchangeId,
                         const unsigned char* payload, size_t length,
                         std::vector<unsigned char>* out) {
  if (length > kMaxPayload || destination > 0xFFFF || exchangeId > 0xFFFF) return false;
  if (length > 0 && payload == nullptr) return false;
  std::vector<unsigned char> packet(kHeaderSize + length, 0);
  PutU16(&packet[0], PT_DATA);
  // Ticket and exchange id are counted too: 100 payload bytes give 104, stored as 00 68. The limit
  // check above keeps the sum within 65535.
  PutU16(&packet[4], static_cast<unsigned>(length + kAddressSize));
  PutU16(&packet[6], destination);
  PutU16(&packet[8], exchangeId);
  if (length > 0) std::memcpy(&packet[kHeaderSize], payload, length);
  out->swap(packet);
  return true;
}

DataPacket::Header DataPacket::ParseHeader(const unsigned char* bytes) {
  Header header;
  header.type = GetU16(bytes);
  header.length = GetU16(bytes + 4);
  header.destination = GetU16(bytes + 6);
  header.exchangeId = GetU16(bytes + 8);
  return header;
}
