// Golden authentication messages shared by the XML, binary and round-trip tests:
// one request and one response record with their exact XML texts and 404-byte
// binary payloads.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wire/Broker_MSG_Auth.h"

namespace auth_golden {

inline Broker_MSG_Auth Request() {
  Broker_MSG_Auth msg;
  msg.Header.Type = 1;
  auto& r = msg.Payload.AuthRequest;
  std::strcpy(r.UserName, "alice");
  std::strcpy(r.Password, "81dc9bdb52d04dc20036dbd8313ed055");  // MD5 of "1234"
  r.VideoWidth = 1920;
  r.VideoHeight = 1080;
  r.Requirements = 0x201;
  r.Options = 0x201;
  r.RequestFeature = 1;
  r.DeviceID = 5;
  std::strcpy(r.PeerName, "Bob's Mac & <Co>");
  std::strcpy(r.PBCName, "QV_MultiModePBC");
  r.FeatureFlag = 1;
  return msg;
}

inline constexpr std::string_view kRequestXml =
    "<QVMsg version=\"1.0\"><AuthRequest><Payload UserName=\"alice\" "
    "Password=\"81dc9bdb52d04dc20036dbd8313ed055\" RequestFeature=\"1\" DeviceID=\"5\" "
    "PeerName=\"Bob's Mac &amp; &lt;Co&gt;\" UsingServerVideoDim=\"false\" "
    "VideoWidth=\"1920\" VideoHeight=\"1080\" PBCName=\"QV_MultiModePBC\">"
    "<FeatureOptions Options=\"513\"/><FeatureRequirements Requirements=\"513\"/>"
    "<DefaultFeature FeatureFlag=\"1\"/></Payload></AuthRequest></QVMsg>";

// The host's answer. VideoPort and AudioPort travel in the XML form only inside
// the "ChannelInfo" element the host adds; ReservedA and ReservedB only in the
// binary form.
inline Broker_MSG_Auth Response() {
  Broker_MSG_Auth msg;
  auto& r = msg.Payload.AuthResponse;
  r.Accept = kAuthAcceptAccepted;
  r.DeviceID = 5;
  r.Requirements = 0x2004;
  r.Options = 0x201;
  r.ReservedA = 1;
  r.ReservedB = 0;
  r.VideoSize = (1280u << 16) | 720u;
  r.VideoPort = 6619;
  r.AudioPort = 6620;
  r.Token = 0x80000001u;
  r.AdminExist = 1;
  return msg;
}

inline constexpr std::string_view kResponseXml =
    "<QVMsg version=\"1.0\"><AuthResponse><Payload Accept=\"0\" DeviceID=\"5\" "
    "VideoWidth=\"1280\" VideoHeight=\"720\" AdminExist=\"1\">"
    "<FeatureOptions Options=\"513\"/><FeatureRequirements Requirements=\"8196\"/>"
    "<AcceptorToken Token=\"-2147483647\"/>"
    "<ChannelInfo VideoPort=\"6619\" AudioPort=\"6620\"/></Payload></AuthResponse></QVMsg>";

using Segment = std::pair<size_t, std::vector<uint8_t>>;

inline std::vector<uint8_t> Text(std::string_view text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// 404 bytes: zeros except the given segments.
inline std::vector<uint8_t> Payload(std::initializer_list<Segment> segments) {
  std::vector<uint8_t> bytes(Broker_MSG_Auth::kPayloadSize, 0);
  for (const auto& [offset, data] : segments)
    std::memcpy(bytes.data() + offset, data.data(), data.size());
  return bytes;
}

inline std::vector<uint8_t> RequestBytes() {
  return Payload({
      {0, Text("alice")},
      {60, Text("81dc9bdb52d04dc20036dbd8313ed055")},
      {120, {0x07, 0x80}},              // VideoWidth 1920, big-endian
      {122, {0x04, 0x38}},              // VideoHeight 1080, big-endian
      {124, {0x01, 0x02, 0x00, 0x00}},  // Requirements 0x201, little-endian
      {128, {0x00, 0x00, 0x02, 0x01}},  // Options 0x201, big-endian
      {132, {0x00, 0x00, 0x00, 0x01}},  // RequestFeature, big-endian
      {136, {0x00, 0x05}},              // DeviceID, big-endian
      {140, Text("Bob's Mac & <Co>")},
      {270, Text("QV_MultiModePBC")},
      {400, {0x01, 0x00, 0x00, 0x00}},  // FeatureFlag, little-endian
  });
}

inline std::vector<uint8_t> ResponseBytes() {
  return Payload({
      {2, {0x00, 0x05}},                // DeviceID, big-endian
      {24, {0x04, 0x20, 0x00, 0x00}},   // Requirements 0x2004, little-endian
      {28, {0x00, 0x00, 0x02, 0x01}},   // Options, big-endian
      {32, {0x00, 0x00, 0x00, 0x01}},   // ReservedA, big-endian
      {40, {0x05, 0x00, 0x02, 0xD0}},   // video size 1280 x 720, big-endian
      {44, {0xDB, 0x19, 0x00, 0x00}},   // VideoPort 6619, little-endian
      {48, {0xDC, 0x19, 0x00, 0x00}},   // AudioPort 6620, little-endian
      {52, {0x01, 0x00, 0x00, 0x80}},   // Token, little-endian
      {56, {0x01}},                     // AdminExist
  });
}

// The body an Encode call produced, freed on scope exit.
class Body {
 public:
  Body() = default;
  ~Body() { std::free(data_); }
  Body(const Body&) = delete;
  Body& operator=(const Body&) = delete;

  void** out() { return &data_; }
  const void* data() const { return data_; }
  std::string str(int length) const {
    return data_ ? std::string(static_cast<const char*>(data_), static_cast<size_t>(length))
                 : std::string();
  }
  std::vector<uint8_t> bytes(int length) const {
    const auto* p = static_cast<const uint8_t*>(data_);
    return p ? std::vector<uint8_t>(p, p + length) : std::vector<uint8_t>();
  }

 private:
  void* data_ = nullptr;
};

inline bool SamePayload(const Broker_MSG_Auth& a, const Broker_MSG_Auth& b) {
  return std::memcmp(a.Payload.Bytes, b.Payload.Bytes, Broker_MSG_Auth::kPayloadSize) == 0;
}

}  // namespace auth_golden
