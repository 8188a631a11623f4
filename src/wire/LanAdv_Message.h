// The LAN discovery record, 192 bytes: either a challenge (a query, or the
// question of a TCP probe) or a response (an advert, or a probe's answer). The
// LAN domain carries it in UDP datagrams; XMLLanAdvMsgTranslator carries the same
// content as XML in a probe.
//
// A record is all zeros when constructed, and every byte a message does not fill
// stays zero. Numbers are held in host order as values (a DeviceID of player type
// 5 holds 5); whoever puts a record on a wire encodes each field in the byte order
// of that wire. Text fields are zero-terminated within their width. Kind and
// PayloadSize lie at the same place in both forms.
//
// Threading: a plain value; no shared state.
#pragma once

#include <cstddef>
#include <cstdint>

struct LanAdv_Message {
  static constexpr size_t kSize = 192;
  // Kind set by XMLLanAdvMsgTranslator::Decode.
  static constexpr uint16_t kKindProbeChallenge = 13;
  static constexpr uint16_t kKindProbeResponse = 14;

  // Who asks: host name, account, digest of the login code, device id.
  struct LanAdvChallenge {
    uint16_t Kind;
    uint16_t PayloadSize;
    uint32_t Protocol;
    char PeerName[60];       // host name of the sender
    char UserName[60];       // account name of the sender's domain login
    char Password[60];       // UDP: 20 SHA-1 bytes; probe: 32 hex digits of the MD5
    uint16_t DeviceID;       // player type code of the sender
    uint8_t ExtendedWanted;  // UDP: 1 asks for the 140-byte advert
    uint8_t Unused191;
  };

  // Who answers: features, device id, name, ids, version, attribute.
  struct LanAdvResponse {
    uint16_t Kind;
    uint16_t PayloadSize;
    uint32_t SupportFeatures;  // QVFeatureID bits of the sender
    uint16_t DeviceID;         // player type code of the sender
    uint8_t Extended;          // 1 when bytes 80-139 are carried
    uint8_t Attribute;         // bit 0: the sender's desktop password is empty
    char PeerName[64];         // name of the sender
    uint16_t ReceptionPort;    // TCP port of the sender's peer reception
    uint8_t Unused78[2];
    uint32_t ExtensionSize;
    uint8_t PeerUID[16];       // the sender's unique id
    uint8_t Version_Major;
    uint8_t Version_Minor;
    uint8_t MACAddress[6];
    uint8_t Unused108[84];     // the XML's MACAddress also carries the first 10 of these
  };

  union {
    // First member with an initialiser, so every record starts as zero bytes.
    uint8_t Bytes[kSize] = {};
    LanAdvChallenge Challenge;
    LanAdvResponse Response;
  };
};

static_assert(sizeof(LanAdv_Message) == LanAdv_Message::kSize);
static_assert(sizeof(LanAdv_Message::LanAdvChallenge) == LanAdv_Message::kSize);
static_assert(sizeof(LanAdv_Message::LanAdvResponse) == LanAdv_Message::kSize);
