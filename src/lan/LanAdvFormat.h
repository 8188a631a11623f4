// The LAN discovery formats: the 192-byte query and the 80- or 140-byte advert of
// the UDP ports, and the probe answer of the reception. Records hold numbers in
// host order; the encoders and decoders here put them on the wire (big-endian, but
// SupportFeatures little-endian) and read text fields only within their width.
//
// Login secrets (the SHA-1 of a query, the MD5 digits of a probe) are compared in
// constant time and never logged.
//
// Threading: plain functions on values; LanLocalIdentity reads the player's board,
// which is read-only once the player has started.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "lan/QVLanDomainOptions.h"
#include "wire/LanAdv_Message.h"

// Sizes of what goes on the wire.
inline constexpr size_t kLanQuerySize = 192;
inline constexpr size_t kLanAdvertShortSize = 80;
inline constexpr size_t kLanAdvertExtendedSize = 140;
inline constexpr uint16_t kLanQueryPayloadSize = 188;
inline constexpr uint16_t kLanAdvertPayloadSize = 76;
inline constexpr uint32_t kLanAdvertExtensionSize = 56;
inline constexpr uint8_t kLanVersionMajor = 1;
inline constexpr uint8_t kLanVersionMinor = 3;

// The options' identity when it names a host, else the player's board (an empty
// identity without a board).
QVLanIdentity LanLocalIdentity(const QVLanDomainOptions& options);

// SHA-1 of the text's bytes into 20 bytes.
void Sha1Text(const std::string& text, uint8_t digest[20]);

// Kinds by the AdvProtocol setting: the query's (1, or 3 when its low 16 bits are 1)
// and the advert's (0, or 2).
uint16_t LanQueryKind(int32_t advProtocol);
uint16_t LanAdvertKind(int32_t advProtocol);

// The query a scanner broadcasts: Kind and Protocol by |advProtocol|, the host
// name (59 bytes at most), the first 60 bytes of |user|, the SHA-1 of |password|
// (20 zero bytes when it is empty), DeviceID, ExtendedWanted 1.
LanAdv_Message LanMakeQuery(int32_t advProtocol, const QVLanIdentity& identity,
                            const std::string& user, const std::string& password);
// An advert about this host; the extension (UUID, version 1.3) when |extended|.
// Attribute bit 0 says the desktop password is empty.
LanAdv_Message LanMakeAdvert(int32_t advProtocol, const QVLanIdentity& identity,
                             bool desktopPasswordEmpty, int receptionPort, bool extended);
// The probe's answer record: Kind 14, no sizes, the extension's id and version.
LanAdv_Message LanMakeProbeAnswer(const QVLanIdentity& identity, bool desktopPasswordEmpty,
                                  int receptionPort);

// Wire forms. EncodeQuery writes 192 bytes; EncodeAdvert writes 140 bytes when
// Extended is 1, else 80, and answers the count.
void LanEncodeQuery(const LanAdv_Message& query, uint8_t out[kLanQuerySize]);
size_t LanEncodeAdvert(const LanAdv_Message& advert, uint8_t out[LanAdv_Message::kSize]);
// Reads a datagram of any length: missing bytes are zero, bytes past 192 ignored;
// every text field ends with a zero within its width.
LanAdv_Message LanDecodeQuery(const uint8_t* data, size_t length);
LanAdv_Message LanDecodeAdvert(const uint8_t* data, size_t length);

// Whether a UDP query asks this host: not its own name, a non-empty account whose
// first 60 bytes equal UserName, and the SHA-1 of |password| equal to the first
// 20 bytes of Password (so a querier without a password never matches).
bool LanQueryMatchesLogin(const LanAdv_Message& query, const std::string& localHost,
                          const std::string& user, const std::string& password);
// Whether a probe's challenge matches: as above, but Password holds the password
// text itself or the 32 lower-case hex digits of its MD5.
bool LanProbeMatchesLogin(const LanAdv_Message& challenge, const std::string& localHost,
                          const std::string& user, const std::string& password);
