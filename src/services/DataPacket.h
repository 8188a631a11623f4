// The data packet: a packet header of type 8 followed by the destination ticket and
// the exchange id, then the payload. All numbers big-endian.
//
//   0      2   3   4        6             8            10
//   +------+---+---+--------+-------------+------------+-------------------+
//   | 00 08| v | r | length | destination | exchange id| payload           |
//   +------+---+---+--------+-------------+------------+-------------------+
//   length = payload + 4; v and r are written 0 and ignored when read.
//
// Threading: plain functions on buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class DataPacket {
 public:
  static constexpr size_t kHeaderSize = 10;
  // Bytes of the fixed part that the length field counts.
  static constexpr size_t kAddressSize = 4;
  static constexpr size_t kMaxPayload = 0xFFFF - kAddressSize;

  struct Header {
    uint16_t type = 0;
    // The length field: payload + 4 for a data packet.
    uint16_t length = 0;
    uint16_t destination = 0;
    uint16_t exchangeId = 0;
  };

  // Header and payload in one buffer; false (|out| untouched) when the payload is
  // longer than kMaxPayload or a number does not fit in 16 bits.
  static bool Compose(unsigned destination, unsigned exchangeId, const unsigned char* payload,
                      size_t length, std::vector<unsigned char>* out);
  // Decodes kHeaderSize bytes. Any type is decoded; the caller checks it.
  static Header ParseHeader(const unsigned char* bytes);
};
