// The authentication record: the packet-header fields of the message followed by
// the 404-byte payload, read as a request (AuthRequestType) or as a response
// (AuthResponseType). A client sends one request when it logs in to a peer; the
// peer answers with one response.
//
// A record is all zeros when constructed; every field a message does not carry
// stays zero, and the text fields keep their terminating zero byte (a text holds
// at most the field's width less one bytes). Numbers are in host order. The
// in-memory layout is not a wire form: the translators (XMLAuthMsgTranslator,
// OrgAuthMsgTranslator) encode and decode field by field.
//
// Threading: a plain value; no shared state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wire/QVPacketHeader.h"

struct Broker_MSG_Auth {
  static constexpr size_t kPayloadSize = 404;

  union PayloadType {
    // What the client asks for.
    struct AuthRequestType {
      char UserName[60];             // the client's account name
      char Password[60];             // lower-case hexadecimal MD5 of the login code
      uint16_t VideoWidth;           // asked-for video size, unless UsingServerVideoDim
      uint16_t VideoHeight;
      uint32_t Requirements;         // requirement bits of the requested feature
      uint32_t Options;              // QVFeatureOption bits, unless Default
      uint32_t RequestFeature;       // QVFeatureID of the requested feature
      uint16_t DeviceID;             // player type code of the sender
      uint8_t UsingServerVideoDim;   // 1: take the host's video size
      uint8_t Unused139;
      char PeerName[128];            // name of the sender (joiner id or host name)
      uint8_t Unused268;
      uint8_t Default;               // 1: the host applies its default options
      char PBCName[128];             // playback controller to run; empty: host's choice
      uint8_t Unused398[2];
      uint32_t FeatureFlag;          // the client's default feature (QVFeatureID bits)
    };

    // The host's answer.
    struct AuthResponseType {
      uint8_t Accept;                // the verdict: 0 accepted, see kAuthAccept* below
      uint8_t Unused1;
      uint16_t DeviceID;             // player type code of the host
      uint8_t Unused4[20];
      uint32_t Requirements;         // requirement bits the host's feature accepted
      uint32_t Options;              // QVFeatureOption bits the host applies
      uint32_t ReservedA;            // the host writes 1; only the binary form carries it
      uint32_t ReservedB;            // the host writes 0; only the binary form carries it
      uint32_t VideoSize;            // width << 16 | height; 0 keeps the client's size
      uint32_t VideoPort;            // channel port of the host's domain
      uint32_t AudioPort;            // audio port of the host's domain
      uint32_t Token;                // acceptor token for the channel set-up
      uint8_t AdminExist;            // 0 no administrator, 1 present, 255 another state
      uint8_t Unused57[347];
    };

    // First member with an initialiser, so every record starts as zero bytes.
    uint8_t Bytes[kPayloadSize] = {};
    AuthRequestType AuthRequest;
    AuthResponseType AuthResponse;
  };

  // Type: 1 request, 0 response; Version and Reserved: the frame header's bytes;
  // Length: the body length.
  QVPacketHeader Header;
  PayloadType Payload;
};

// Values of AuthResponseType::Accept.
inline constexpr uint8_t kAuthAcceptAccepted = 0;
inline constexpr uint8_t kAuthAcceptAuthFailed = 1;
inline constexpr uint8_t kAuthAcceptNotAccepted = 2;
inline constexpr uint8_t kAuthAcceptNotSupported = 3;
inline constexpr uint8_t kAuthAcceptFeatureRunning = 4;
inline constexpr uint8_t kAuthAcceptTooManyClients = 5;
inline constexpr uint8_t kAuthAcceptJoinerPresent = 6;
inline constexpr uint8_t kAuthAcceptPeerTypeNotAllowed = 7;

static_assert(sizeof(Broker_MSG_Auth::PayloadType::AuthRequestType) ==
              Broker_MSG_Auth::kPayloadSize);
static_assert(sizeof(Broker_MSG_Auth::PayloadType::AuthResponseType) ==
              Broker_MSG_Auth::kPayloadSize);
static_assert(offsetof(Broker_MSG_Auth::PayloadType::AuthRequestType, PeerName) == 140);
static_assert(offsetof(Broker_MSG_Auth::PayloadType::AuthRequestType, PBCName) == 270);
static_assert(offsetof(Broker_MSG_Auth::PayloadType::AuthRequestType, FeatureFlag) == 400);
static_assert(offsetof(Broker_MSG_Auth::PayloadType::AuthResponseType, Requirements) == 24);
static_assert(offsetof(Broker_MSG_Auth::PayloadType::AuthResponseType, AdminExist) == 56);
