// The values of QVPacketHeader::Type: what the payload behind a header is.
// Types above PT_ALIVE_ANSWER are never written; PT_AUTH_RESPONSE (0) is written
// only as the type of the host's answer to an authentication request.
#pragma once

#include <cstdint>

enum QVPacketType : uint16_t {
  PT_AUTH_RESPONSE = 0,    // the host's authentication answer (version 0)
  PT_AUTH = 1,             // authentication request: version 0 binary, else XML
  PT_COMMAND = 2,          // command, authorised command, job event or job control
  PT_COMMAND_ASYNC = 3,    // command answered by PT_ASYNC_RETURN
  PT_COMMAND_RETURN = 4,   // return of a command (also of an authorised command)
  PT_ASYNC_RETURN = 5,     // return named by the command's "EventCallName"
  PT_RECEIVER_STOP = 6,    // written by nobody
  PT_DELIVER = 7,          // "DeliverMessage" of a message exchange
  PT_DATA = 8,             // data packet: ticket and exchange id, then the data
  PT_CHANNEL_CREATE = 9,   // LAN channel-create request (Length 12)
  PT_CHANNEL_ANSWER = 10,  // LAN channel-create answer (Length 4)
  PT_JOB = 11,             // job command
  PT_RESERVED = 12,        // written by nobody
  PT_PROBE = 13,           // LAN advertisement challenge
  PT_PROBE_ANSWER = 14,    // LAN advertisement response
  PT_ALIVE_CHECK = 15,     // keep-alive question (Length 0)
  PT_ALIVE_ANSWER = 16,    // keep-alive answer (Length 0)
};

// The highest type any component writes.
inline constexpr uint16_t kQVPacketTypeMax = PT_ALIVE_ANSWER;

// The types a command receiver reads the payload of: PT_COMMAND,
// PT_COMMAND_ASYNC, PT_ASYNC_RETURN, PT_DELIVER and PT_JOB. Every other type
// (PT_COMMAND_RETURN and PT_RESERVED included) is not taken as a command.
constexpr bool QVIsCommandReceiverType(uint16_t type) {
  constexpr uint32_t kMask = (1u << PT_COMMAND) | (1u << PT_COMMAND_ASYNC) |
                             (1u << PT_ASYNC_RETURN) | (1u << PT_DELIVER) | (1u << PT_JOB);
  return type <= PT_JOB && ((kMask >> type) & 1u) != 0;
}
