/*
 * Builds, encodes, decodes and checks the fixed-layout records of LAN queries, adverts and probes.
 * The Make functions fill a record with host-order numbers; the encoders copy its bytes and
 * rewrite those numbers at fixed offsets in wire order. The decoders reverse this over a zeroed
 * record, so whatever a short datagram lacks reads as zero. The two login checks then compare a
 * decoded record's host, user and password fields with the local log-in. Apart from the bulletin
 * board, which supplies a default identity, the functions work on their arguments alone.
 */
#include "lan/LanAdvFormat.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "base/MessageDigest.h"
#include "domain/QVPlayerBulletinBoard.h"
#include "wire/WireFields.h"

namespace {

// Writes the high byte first whatever the host's byte order: 0x1234 becomes 12 34.
void LanPutBE16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value >> 8);
  at[1] = static_cast<uint8_t>(value);
}

void LanPutBE32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

uint16_t LanGetBE16(const uint8_t* at) { return static_cast<uint16_t>((at[0] << 8) | at[1]); }

uint32_t LanGetBE32(const uint8_t* at) {
  // Each shifted byte is widened first: a plain uint8_t promotes to signed int, where a top byte
  // of 0x80 or more does not fit after a shift by 24.
  return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | at[3];
}

// Copies at most width - 1 bytes of |text| and leaves the rest zero.
void LanPutText(char* field, size_t width, const std::string& text) {
  // The width must be at least 1, since width - 1 would wrap round at 0. Clearing the whole field
  // first is what terminates the text.
  std::memset(field, 0, width);
  std::memcpy(field, text.data(), std::min(text.size(), width - 1));
}

// Equal without an early exit: the time says nothing about where secrets differ.
bool LanEqualConstantTime(const uint8_t* a, const uint8_t* b, size_t length) {
  uint8_t difference = 0;
  for (size_t i = 0; i < length; ++i) difference |= static_cast<uint8_t>(a[i] ^ b[i]);
  return difference == 0;
}

// The first 60 bytes of |user|, zero-padded, against the challenge's UserName.
bool LanUserMatches(const char (&field)[60], const std::string& user) {
  // A name of 60 bytes or more fills the field without a terminator, so raw bytes are compared.
  // The padding also keeps a prefix from matching: "ann" and "anna" differ at the fourth byte.
  char expected[60] = {};
  std::memcpy(expected, user.data(), std::min(user.size(), sizeof(expected)));
  return std::memcmp(expected, field, sizeof(expected)) == 0;
}

// Fills what adverts and probe answers have in common; the caller sets Kind and any sizes. Only
// the low 16 bits of the device type fit, so 0x12345 is sent as 0x2345.
void LanFillResponse(LanAdv_Message& msg, const QVLanIdentity& identity,
                     bool desktopPasswordEmpty, int receptionPort) {
  LanAdv_Message::LanAdvResponse& r = msg.Response;
  r.SupportFeatures = identity.supportedFeatures;
  r.DeviceID = static_cast<uint16_t>(identity.deviceType & 0xFFFF);
  r.Attribute = desktopPasswordEmpty ? 1 : 0;
  LanPutText(r.PeerName, sizeof(r.PeerName), identity.hostName);
  r.ReceptionPort = static_cast<uint16_t>(receptionPort);
}

void LanFillExtension(LanAdv_Message& msg, const QVLanIdentity& identity) {
  // The length comes from the record's field, so identity.userId must hold at least that many
  // bytes.
  std::memcpy(msg.Response.PeerUID, identity.userId, sizeof(msg.Response.PeerUID));
  msg.Response.Version_Major = kLanVersionMajor;
  msg.Response.Version_Minor = kLanVersionMinor;
}

// Copies up to 192 bytes of a datagram over a zeroed record.
LanAdv_Message LanCopyDatagram(const uint8_t* data, size_t length) {
  LanAdv_Message msg;
  // A null pointer leaves the record zeroed whatever the length says, and bytes beyond the
  // record's size are dropped.
  if (data != nullptr) std::memcpy(msg.Bytes, data, std::min(length, LanAdv_Message::kSize));
  return msg;
}

// Texts taken from the wire always end within their field.
template <size_t N>
void LanTerminate(char (&field)[N]) {
  field[N - 1] = '\0';
}

}  // namespace

QVLanIdentity LanLocalIdentity(const QVLanDomainOptions& options) {
  // The host name decides for the whole identity: when it is empty, the other fields set in the
  // options are ignored too. Without a bulletin board the result is a default identity.
  if (!options.identity.hostName.empty()) return options.identity;
  QVLanIdentity identity;
  if (const QVPlayerBulletinBoard* board = GetPlayerBulletinBoard()) {
    identity.hostName = board->m_HostName;
    identity.deviceType = board->m_DeviceType;
    identity.supportedFeatures = board->m_SupportedFeatures;
    std::memcpy(identity.userId, board->m_UserID, sizeof(identity.userId));
  }
  return identity;
}

void Sha1Text(const std::string& text, uint8_t digest[20]) {
  const talk_base::SHA1Digest sha = talk_base::SHA1(text);
  std::memcpy(digest, sha.data(), sha.size());
}

// Only the low 16 bits count, so 0x10001 is treated like 1. A query's kind is one above that of
// the matching advert: 3 goes with 2, and 1 with 0.
uint16_t LanQueryKind(int32_t advProtocol) { return (advProtocol & 0xFFFF) == 1 ? 3 : 1; }

uint16_t LanAdvertKind(int32_t advProtocol) { return (advProtocol & 0xFFFF) == 1 ? 2 : 0; }

LanAdv_Message LanMakeQuery(int32_t advProtocol, const QVLanIdentity& identity,
                            const std::string& user, const std::string& password) {
  LanAdv_Message msg;
  LanAdv_Message::LanAdvChallenge& q = msg.Challenge;
  q.Kind = LanQueryKind(advProtocol);
  q.PayloadSize = kLanQueryPayloadSize;
  q.Protocol = advProtocol == 1 ? 2 : 1;
  LanPutText(q.PeerName, sizeof(q.PeerName), identity.hostName);
  // Unlike PeerName, this field may be filled to its last byte with no terminator; LanUserMatches
  // cuts and pads the local name in the same way.
  std::memcpy(q.UserName, user.data(), std::min(user.size(), sizeof(q.UserName)));
  // The field receives the 20 raw digest bytes, not hex text, which is the form
  // LanQueryMatchesLogin compares.
  if (!password.empty()) Sha1Text(password, reinterpret_cast<uint8_t*>(q.Password));
  q.DeviceID = static_cast<uint16_t>(identity.deviceType & 0xFFFF);
  q.ExtendedWanted = 1;
  return msg;
}

LanAdv_Message LanMakeAdvert(int32_t advProtocol, const QVLanIdentity& identity,
                             bool desktopPasswordEmpty, int receptionPort, bool extended) {
  LanAdv_Message msg;
  msg.Response.Kind = LanAdvertKind(advProtocol);
  msg.Response.PayloadSize = kLanAdvertPayloadSize;
  LanFillResponse(msg, identity, desktopPasswordEmpty, receptionPort);
  // LanEncodeAdvert picks the length to send from this flag, so it must agree with whether the
  // extension is filled in.
  msg.Response.Extended = extended ? 1 : 0;
  if (extended) {
    msg.Response.ExtensionSize = kLanAdvertExtensionSize;
    LanFillExtension(msg, identity);
  }
  return msg;
}

// The user ID and version are always filled in here, while PayloadSize, Extended and ExtensionSize
// stay as a new record has them.
LanAdv_Message LanMakeProbeAnswer(const QVLanIdentity& identity, bool desktopPasswordEmpty,
                                  int receptionPort) {
  LanAdv_Message msg;
  msg.Response.Kind = LanAdv_Message::kKindProbeResponse;
  LanFillResponse(msg, identity, desktopPasswordEmpty, receptionPort);
  LanFillExtension(msg, identity);
  return msg;
}

void LanEncodeQuery(const LanAdv_Message& query, uint8_t out[kLanQuerySize]) {
  const LanAdv_Message::LanAdvChallenge& q = query.Challenge;
  // The copy must come first: it carries the texts and the digest, but also the numbers in host
  // order, which the writes below replace.
  std::memcpy(out, query.Bytes, kLanQuerySize);
  LanPutBE16(out + 0, q.Kind);
  LanPutBE16(out + 2, q.PayloadSize);
  LanPutBE32(out + 4, q.Protocol);
  LanPutBE16(out + 188, q.DeviceID);
}

size_t LanEncodeAdvert(const LanAdv_Message& advert, uint8_t out[LanAdv_Message::kSize]) {
  const LanAdv_Message::LanAdvResponse& r = advert.Response;
  std::memcpy(out, advert.Bytes, LanAdv_Message::kSize);
  LanPutBE16(out + 0, r.Kind);
  LanPutBE16(out + 2, r.PayloadSize);
  const uint32_t features = r.SupportFeatures;
  // This one number goes out low byte first, unlike its neighbours: 0x00000102 is sent as 02 01 00
  // 00. LanDecodeAdvert reads it in the same order, so the two must change together.
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(features >> (8 * i));
  LanPutBE16(out + 8, r.DeviceID);
  LanPutBE16(out + 76, r.ReceptionPort);
  LanPutBE32(out + 80, r.ExtensionSize);
  // The buffer always receives the full record; the return value says how many of its bytes to
  // send.
  return r.Extended == 1 ? kLanAdvertExtendedSize : kLanAdvertShortSize;
}

// Rejects nothing, so a caller that cares about the datagram's length or kind must check it. The
// wire bytes and the fields share storage, so all numbers are read before any is written back.
LanAdv_Message LanDecodeQuery(const uint8_t* data, size_t length) {
  LanAdv_Message msg = LanCopyDatagram(data, length);
  const uint8_t* b = msg.Bytes;
  LanAdv_Message::LanAdvChallenge& q = msg.Challenge;
  const uint16_t kind = LanGetBE16(b + 0);
  const uint16_t payload = LanGetBE16(b + 2);
  const uint32_t protocol = LanGetBE32(b + 4);
  const uint16_t device = LanGetBE16(b + 188);
  q.Kind = kind;
  q.PayloadSize = payload;
  q.Protocol = protocol;
  q.DeviceID = device;
  LanTerminate(q.PeerName);
  // UserName and Password are compared as 60 raw bytes; their text is never used.
  return msg;
}

LanAdv_Message LanDecodeAdvert(const uint8_t* data, size_t length) {
  LanAdv_Message msg = LanCopyDatagram(data, length);
  const uint8_t* b = msg.Bytes;
  LanAdv_Message::LanAdvResponse& r = msg.Response;
  const uint16_t kind = LanGetBE16(b + 0);
  const uint16_t payload = LanGetBE16(b + 2);
  // Low byte first, the counterpart of LanEncodeAdvert: 02 01 00 00 gives 258.
  const uint32_t features = uint32_t{b[4]} | (uint32_t{b[5]} << 8) | (uint32_t{b[6]} << 16) |
                            (uint32_t{b[7]} << 24);
  const uint16_t device = LanGetBE16(b + 8);
  const uint16_t port = LanGetBE16(b + 76);
  const uint32_t extension = LanGetBE32(b + 80);
  r.Kind = kind;
  r.PayloadSize = payload;
  r.SupportFeatures = features;
  r.DeviceID = device;
  r.ReceptionPort = port;
  r.ExtensionSize = extension;
  LanTerminate(r.PeerName);
  return msg;
}

bool LanQueryMatchesLogin(const LanAdv_Message& query, const std::string& localHost,
                          const std::string& user, const std::string& password) {
  const LanAdv_Message::LanAdvChallenge& q = query.Challenge;
  // A query naming this host is refused, so a machine does not answer its own.
  if (WireFields::FieldText(q.PeerName) == localHost) return false;
  // An empty user must be refused before the comparison, because padded with zeros it would match
  // a query whose UserName is blank.
  if (user.empty() || !LanUserMatches(q.UserName, user)) return false;
  uint8_t digest[20];
  Sha1Text(password, digest);
  return LanEqualConstantTime(digest, reinterpret_cast<const uint8_t*>(q.Password),
                              sizeof(digest));
}

// Here the password field is text, either the password itself or its MD5 in hex, whereas
// LanQueryMatchesLogin expects a raw SHA-1 digest.
bool LanProbeMatchesLogin(const LanAdv_Message& challenge, const std::string& localHost,
                          const std::string& user, const std::string& password) {
  const LanAdv_Message::LanAdvChallenge& q = challenge.Challenge;
  if (WireFields::FieldText(q.PeerName) == localHost) return false;
  if (user.empty() || !LanUserMatches(q.UserName, user)) return false;
  // The field as text, zero-padded, against each accepted form padded alike.
  uint8_t given[sizeof(q.Password)] = {};
  const std::string_view text = WireFields::FieldText(q.Password);
  std::memcpy(given, text.data(), text.size());
  bool matched = false;
  for (const std::string& candidate : {password, talk_base::MD5Hex(password)}) {
    // A candidate that would fill the field is skipped rather than cut, since a cut one would
    // match on its first bytes alone. The 32 hex digits of the MD5 fit, so a long password can
    // still match in that form.
    if (candidate.size() >= sizeof(given)) continue;
    uint8_t expected[sizeof(given)] = {};
    std::memcpy(expected, candidate.data(), candidate.size());
    // Collects the result without leaving the loop, so the time taken does not show which form
    // matched.
    matched |= LanEqualConstantTime(expected, given, sizeof(given));
  }
  return matched;
}
