/*
 * Converts authentication records to and from one fixed payload layout, field by field, using the
 * offsets in request_at and response_at. Encode and Decode check the kind first and let it choose
 * the request or the response part of the payload. Text passes through WriteText and ReadText and
 * numbers through the WireFields helpers, so a field's offset and byte order must agree between
 * its encoder and Decode. Encode hands back a heap buffer, while Decode fills the caller's record.
 */
#include "wire/OrgAuthMsgTranslator.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/Check.h"
#include "base/Logging.h"
#include "wire/WireFields.h"

namespace {

constexpr char kAuthBinaryWhat[] = "Binary authentication message";
// Requests and responses have the same size, so the length cannot tell them apart; the caller's
// kind has to.
constexpr size_t kSize = Broker_MSG_Auth::kPayloadSize;

// Offsets within the 404-byte payload.
namespace request_at {
// Text offsets must leave room for the record's array, whose size sets the width copied: UserName
// takes 60 bytes from 0 and ends where Password starts.
constexpr size_t kUserName = 0;
constexpr size_t kPassword = 60;
constexpr size_t kVideoWidth = 120;
constexpr size_t kVideoHeight = 122;
constexpr size_t kRequirements = 124;
constexpr size_t kOptions = 128;
constexpr size_t kRequestFeature = 132;
constexpr size_t kDeviceID = 136;
constexpr size_t kUsingServerVideoDim = 138;
constexpr size_t kPeerName = 140;
constexpr size_t kDefault = 269;
constexpr size_t kPBCName = 270;
constexpr size_t kFeatureFlag = 400;
}  // namespace request_at

namespace response_at {
// Some names repeat those of request_at with other values (kDeviceID is 2 here, 136 there), so a
// function or branch opens just one of the two namespaces.
constexpr size_t kAccept = 0;
constexpr size_t kDeviceID = 2;
constexpr size_t kRequirements = 24;
constexpr size_t kOptions = 28;
constexpr size_t kReservedA = 32;
constexpr size_t kReservedB = 36;
constexpr size_t kVideoSize = 40;
constexpr size_t kVideoPort = 44;
constexpr size_t kAudioPort = 48;
constexpr size_t kToken = 52;
constexpr size_t kAdminExist = 56;
}  // namespace response_at

// N is deduced from the record's array, so resizing that member also changes how many payload
// bytes its text may occupy.
template <size_t N>
void WriteText(const char (&field)[N], uint8_t* out) {
  WireFields::StoreText(WireFields::FieldText(field), reinterpret_cast<char*>(out), N,
                        /*utf8=*/false);
}

// The peer's bytes up to its first zero, at most N - 1 of them; the field ends in
// zeros whatever the peer sent.
template <size_t N>
void ReadText(const uint8_t* in, char (&field)[N], const char* field_name) {
  // Tested on the wire bytes, because the stored copy no longer shows a cut: 60 nonzero bytes for
  // a 60-byte field are kept as 59. The log names the field but not its text, since Password comes
  // through here too.
  if (std::memchr(in, 0, N) == nullptr) {
    LOG(LS_WARNING) << kAuthBinaryWhat << ": " << field_name << " has no terminator, cut to "
                    << (N - 1) << " bytes";
  }
  WireFields::StoreText(WireFields::FieldText(reinterpret_cast<const char*>(in), N), field,
                        /*utf8=*/false);
}

// Needs |out| to be kSize zeroed bytes: the gaps at 139, 268 and 398 to 399 are not written here.
void EncodeRequest(const Broker_MSG_Auth::PayloadType::AuthRequestType& r, uint8_t* out) {
  using namespace request_at;
  WriteText(r.UserName, out + kUserName);
  WriteText(r.Password, out + kPassword);
  // Byte order belongs to the field, not the message: a VideoWidth of 1920 (0x0780) goes out as 07
  // 80, but a Requirements value of 1 as 01 00 00 00.
  WireFields::PutBE16(out + kVideoWidth, r.VideoWidth);
  WireFields::PutBE16(out + kVideoHeight, r.VideoHeight);
  WireFields::PutLE32(out + kRequirements, r.Requirements);
  WireFields::PutBE32(out + kOptions, r.Options);
  WireFields::PutBE32(out + kRequestFeature, r.RequestFeature);
  WireFields::PutBE16(out + kDeviceID, r.DeviceID);
  out[kUsingServerVideoDim] = r.UsingServerVideoDim;
  WriteText(r.PeerName, out + kPeerName);
  out[kDefault] = r.Default;
  WriteText(r.PBCName, out + kPBCName);
  WireFields::PutLE32(out + kFeatureFlag, r.FeatureFlag);
}

// Like EncodeRequest, this leaves the unused bytes alone, so they keep the zeros the buffer was
// allocated with.
void EncodeResponse(const Broker_MSG_Auth::PayloadType::AuthResponseType& r, uint8_t* out) {
  using namespace response_at;
  out[kAccept] = r.Accept;
  WireFields::PutBE16(out + kDeviceID, r.DeviceID);
  WireFields::PutLE32(out + kRequirements, r.Requirements);
  WireFields::PutBE32(out + kOptions, r.Options);
  WireFields::PutBE32(out + kReservedA, r.ReservedA);
  WireFields::PutBE32(out + kReservedB, r.ReservedB);
  // With the width in the upper half, 1920 x 1080 is 0x07800438 and travels as 07 80 04 38.
  WireFields::PutBE32(out + kVideoSize, r.VideoSize);
  // From here the numbers are little-endian: port 5000 (0x1388) goes out as 88 13 00 00.
  WireFields::PutLE32(out + kVideoPort, r.VideoPort);
  WireFields::PutLE32(out + kAudioPort, r.AudioPort);
  WireFields::PutLE32(out + kToken, r.Token);
  out[kAdminExist] = r.AdminExist;
}

}  // namespace

// Clears |body| before looking at the kind, so a refused call leaves a null pointer there. On
// success the calloc buffer passes to the caller, to be released with free. The extra element is
// taken by value and destroyed unused.
int OrgAuthMsgTranslator::Encode(int kind, const Broker_MSG_Auth* msg, void** body,
                                 std::unique_ptr<buzz::XmlElement> /*extra*/) {
  QV_DCHECK(msg != nullptr && body != nullptr);
  *body = nullptr;
  // Without this test the else branch below would encode any other kind as a response.
  if (kind != kAuthRequest && kind != kAuthResponse) {
    LOG(LS_ERROR) << kAuthBinaryWhat << " not composed: kind " << kind << " has no binary form";
    return kEncodeRefused;
  }
  // Zeroed memory is required, as the encoders skip the unused bytes and old heap contents would
  // otherwise end up in the body.
  auto* out = static_cast<uint8_t*>(std::calloc(1, kSize));
  QV_CHECK_MSG(out != nullptr, "out of memory");
  if (kind == kAuthRequest) {
    EncodeRequest(msg->Payload.AuthRequest, out);
  } else {
    EncodeResponse(msg->Payload.AuthResponse, out);
  }
  *body = out;
  return static_cast<int>(kSize);
}

// Request payload (404 bytes; BE big-endian, LE little-endian, "-" unused, 0):
//
//     0  UserName        char[60]  text, zero-terminated
//    60  Password        char[60]  32 hex digits of the MD5, zero-terminated
//   120  VideoWidth      u16 BE
//   122  VideoHeight     u16 BE
//   124  Requirements    u32 LE
//   128  Options         u32 BE
//   132  RequestFeature  u32 BE
//   136  DeviceID        u16 BE
//   138  UsingServerVideoDim u8
//   139  -               u8
//   140  PeerName        char[128]
//   268  -               u8
//   269  Default         u8
//   270  PBCName         char[128]
//   398  -               2 bytes
//   400  FeatureFlag     u32 LE
//
// Response payload (404 bytes):
//
//     0  Accept          u8
//     1  -               u8
//     2  DeviceID        u16 BE
//     4  -               20 bytes
//    24  Requirements    u32 LE
//    28  Options         u32 BE
//    32  ReservedA       u32 BE
//    36  ReservedB       u32 BE
//    40  VideoSize       u32 BE  (width << 16 | height)
//    44  VideoPort       u32 LE
//    48  AudioPort       u32 LE
//    52  Token           u32 LE
//    56  AdminExist      u8
//    57  -               347 bytes
bool OrgAuthMsgTranslator::Decode(int kind, Broker_MSG_Auth* msg, const void* data,
                                  int length) {
  QV_DCHECK(msg != nullptr);
  if (kind != kAuthRequest && kind != kAuthResponse) {
    LOG(LS_ERROR) << kAuthBinaryWhat << " not read: kind " << kind << " has no binary form";
    return false;
  }
  // The comparison is made in int so that a negative length is refused; as a size_t it would
  // become huge and pass. 403 bytes are refused, while 405 are accepted and the last one is
  // ignored.
  if (data == nullptr || length < static_cast<int>(kSize)) {
    LOG(LS_WARNING) << kAuthBinaryWhat << " refused: " << (data ? length : 0) << " bytes, "
                    << kSize << " needed";
    return false;
  }
  const auto* in = static_cast<const uint8_t*>(data);
  if (kind == kAuthRequest) {
    using namespace request_at;
    auto& r = msg->Payload.AuthRequest;
    ReadText(in + kUserName, r.UserName, "UserName");
    ReadText(in + kPassword, r.Password, "Password");
    // Each getter must mirror the Put call of the same field in EncodeRequest: with the order
    // swapped on one side, a width of 1920 (0x0780) would arrive as 32775 (0x8007).
    r.VideoWidth = WireFields::GetBE16(in + kVideoWidth);
    r.VideoHeight = WireFields::GetBE16(in + kVideoHeight);
    r.Requirements = WireFields::GetLE32(in + kRequirements);
    r.Options = WireFields::GetBE32(in + kOptions);
    r.RequestFeature = WireFields::GetBE32(in + kRequestFeature);
    r.DeviceID = WireFields::GetBE16(in + kDeviceID);
    r.UsingServerVideoDim = in[kUsingServerVideoDim];
    ReadText(in + kPeerName, r.PeerName, "PeerName");
    r.Default = in[kDefault];
    ReadText(in + kPBCName, r.PBCName, "PBCName");
    r.FeatureFlag = WireFields::GetLE32(in + kFeatureFlag);
  } else {
    using namespace response_at;
    auto& r = msg->Payload.AuthResponse;
    r.Accept = in[kAccept];
    r.DeviceID = WireFields::GetBE16(in + kDeviceID);
    r.Requirements = WireFields::GetLE32(in + kRequirements);
    r.Options = WireFields::GetBE32(in + kOptions);
    // The two reserved numbers are carried in both directions, unlike the gaps, which Decode does
    // not read.
    r.ReservedA = WireFields::GetBE32(in + kReservedA);
    r.ReservedB = WireFields::GetBE32(in + kReservedB);
    r.VideoSize = WireFields::GetBE32(in + kVideoSize);
    r.VideoPort = WireFields::GetLE32(in + kVideoPort);
    r.AudioPort = WireFields::GetLE32(in + kAudioPort);
    r.Token = WireFields::GetLE32(in + kToken);
    r.AdminExist = in[kAdminExist];
  }
  // True means that the kind and length fit; the numbers are stored without a range check.
  return true;
}
