// The channel-create exchange that opens every typed channel on the channel port.
// The requesting side connects and sends a request; the accepting side answers
// whether it takes the connection; after an accepting answer the connection
// carries the channel's own traffic.
//
// Request, 18 bytes:
//   0  u16 big-endian  type 9 (PT_CHANNEL_CREATE)
//   2  u8              version 0 (any value is read)
//   3  u8              reserved 0
//   4  u16 big-endian  payload length 12 (no other length is read)
//   6  u32 little-end. channel id (the acceptor's registration)
//  10  u32 little-end. channel type, as the accepting side names it
//  14  u32 little-end. request kind: 1 a new channel, 2 a transporter recovery
// Answer, 10 bytes:
//   0  u16 big-endian  type 10 (PT_CHANNEL_ANSWER)
//   2  u8, u8          version 0, reserved 0
//   4  u16 big-endian  payload length 4
//   6  u16 big-endian  status: 0 accepted, 0xFFFF refused
//   8  u16             0
//
// Threading: plain values.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// Request kinds.
enum QVLanChannelRequestKind : uint32_t {
  kQVChannelRequestNew = 1,
  kQVChannelRequestRecovery = 2,
};

// Answer statuses.
enum QVLanChannelAnswerStatus : uint16_t {
  kQVChannelAccepted = 0,
  kQVChannelRefused = 0xFFFF,
};

struct QVLanChannelRequest {
  static constexpr size_t kSize = 18;
  static constexpr size_t kPayloadLength = 12;
  static constexpr size_t kAnswerSize = 10;
  static constexpr size_t kAnswerPayloadLength = 4;

  int32_t ChannelId = 0;
  uint32_t ChannelType = 0;
  uint32_t Kind = 0;

  std::array<uint8_t, kSize> ToBytes() const;
  // The answer with |status|.
  static std::array<uint8_t, kAnswerSize> AnswerBytes(uint16_t status);
  // The status of a 10-byte answer (its type and length are not examined).
  static uint16_t AnswerStatus(const uint8_t (&answer)[kAnswerSize]);
};
