// The 6-byte header in front of every message on a peer stream: what the message
// is and how many payload bytes follow. A message is the header and exactly
// Length payload bytes; nothing pads or terminates it.
//
// In memory Type and Length are in host order; Read and Write convert them from
// and to the big-endian wire order. The struct's layout is the wire's field
// order without padding, so a record that starts with a header (the
// authentication record) can embed it.
//
// Threading: a plain value; no shared state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "wire/QVPacketType.h"

struct QVPacketHeader {
  static constexpr size_t kSize = 6;
  // Length is 16 bits wide: a longer payload cannot be framed.
  static constexpr size_t kMaxPayloadLength = 0xFFFF;
  static constexpr size_t kMaxMessageLength = kSize + kMaxPayloadLength;
  // The version byte of every request the system originates, and of answers,
  // channel-creation and alive messages; the reserved byte. Fixed for the process.
  static constexpr uint8_t kRequestVersion = 2;
  static constexpr uint8_t kAnswerVersion = 0;
  static constexpr uint8_t kReservedValue = 0;

  uint16_t Type = 0;     // a QVPacketType value, host order
  uint8_t Version = 0;
  uint8_t Reserved = 0;  // no reader looks at it
  uint16_t Length = 0;   // payload bytes after the header, host order

  // Decodes the first kSize bytes of |data|. Returns false, leaving |header|
  // untouched, when |size| is below kSize or |data| is null.
  static bool Read(const uint8_t* data, size_t size, QVPacketHeader* header);

  // Encodes the header into kSize bytes at |out|.
  void Write(uint8_t* out) const;
  std::array<uint8_t, kSize> ToBytes() const;

  // Fills |header| for a payload of |payload_length| bytes (Reserved 0). Returns
  // false, leaving |header| untouched, when the payload is longer than
  // kMaxPayloadLength: a length that does not fit is refused, never wrapped.
  static bool ForPayload(uint16_t type, uint8_t version, size_t payload_length,
                         QVPacketHeader* header);

  // Builds header and payload in one buffer, ready for one stream write. Returns
  // false (logged), leaving |message| untouched, when the payload is too long.
  static bool Compose(uint16_t type, uint8_t version, const void* payload,
                      size_t payload_length, std::vector<uint8_t>* message);

  // Takes the first whole message off the front of |data|. Returns the number of
  // bytes it occupies (kSize + Length) and sets |header| and |payload| (pointing
  // into |data|, null when Length is 0); returns 0, leaving the outputs untouched,
  // while |data| holds less than a whole message.
  static size_t Split(const uint8_t* data, size_t size, QVPacketHeader* header,
                      const uint8_t** payload);
};

static_assert(sizeof(QVPacketHeader) == QVPacketHeader::kSize,
              "the in-memory header has the wire's size");
