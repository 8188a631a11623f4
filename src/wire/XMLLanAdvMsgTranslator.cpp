/*
 * Converts between the LAN discovery record and its XML text. Encoding builds an element tree: a
 * payload helper turns the record's fields into attributes, Encode wraps that payload in the
 * message element and the root, and WireFields::ComposeBody prints the result. Decoding builds no
 * tree: Decode parks the caller's record in msg_ and runs the inherited parser, whose callbacks
 * write each recognised attribute straight into that record. The callbacks therefore depend on
 * msg_ being set, which holds only while Decode is running.
 */
#include "wire/XMLLanAdvMsgTranslator.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "base/Base64.h"
#include "base/Check.h"
#include "base/Logging.h"
#include "base/XmlElement.h"
#include "wire/WireFields.h"

namespace {

constexpr char kLanAdvWhat[] = "LAN advertisement message";
// The XML's MACAddress covers the 6 MAC bytes and the 10 record bytes after them.
constexpr size_t kMacTextBytes = 16;

// The peers hold DeviceID big-endian and print it as a little-endian number.
uint16_t SwapDeviceID(uint16_t value) {
  // The operands are promoted to int, so the left shift loses nothing and the cast drops the bits
  // above 16: 0x0102 becomes 0x0201. Swapping twice gives the first value back, which is why
  // writing and reading share this function.
  return static_cast<uint16_t>((value >> 8) | (value << 8));
}

bool SetLanAdvTextAttr(buzz::XmlElement* element, const char* name, std::string_view text) {
  return WireFields::SetTextAttr(element, name, text, kLanAdvWhat);
}

// Returns null as soon as one text is refused, and Encode turns that into kEncodeRefused, so a
// partly filled payload is never printed.
std::unique_ptr<buzz::XmlElement> ChallengePayload(
    const LanAdv_Message::LanAdvChallenge& challenge) {
  auto payload = std::make_unique<buzz::XmlElement>("Payload");
  if (!SetLanAdvTextAttr(payload.get(), "PeerName", WireFields::FieldText(challenge.PeerName)) ||
      !SetLanAdvTextAttr(payload.get(), "UserName", WireFields::FieldText(challenge.UserName)) ||
      !SetLanAdvTextAttr(payload.get(), "Password", WireFields::FieldText(challenge.Password))) {
    return nullptr;
  }
  payload->SetAttr("DeviceID", std::to_string(SwapDeviceID(challenge.DeviceID)));
  return payload;
}

std::unique_ptr<buzz::XmlElement> ResponsePayload(const LanAdv_Message::LanAdvResponse& response) {
  auto payload = std::make_unique<buzz::XmlElement>("Payload");
  payload->SetAttr("DeviceID", std::to_string(SwapDeviceID(response.DeviceID)));
  // An 8-bit value is promoted to int here, so version 2 prints as the digit "2" and not as a raw
  // character.
  payload->SetAttr("Version_Major", std::to_string(response.Version_Major));
  payload->SetAttr("Version_Minor", std::to_string(response.Version_Minor));
  payload->SetAttr("SupportFeatures", std::to_string(response.SupportFeatures));
  if (!SetLanAdvTextAttr(payload.get(), "PeerName", WireFields::FieldText(response.PeerName)))
    return nullptr;
  payload->SetAttr("PeerUID", talk_base::Base64::Encode(talk_base::ByteView(
                                  response.PeerUID, sizeof(response.PeerUID))));
  // The 16 bytes come from two fields, so they are joined in a local buffer first: 6 from
  // MACAddress, then 16 - 6 = 10 from Unused108. On reading, StoreBase64 keeps the 6 that fit
  // MACAddress, and the other 10 are not put back.
  uint8_t mac[kMacTextBytes];
  std::memcpy(mac, response.MACAddress, sizeof(response.MACAddress));
  std::memcpy(mac + sizeof(response.MACAddress), response.Unused108,
              kMacTextBytes - sizeof(response.MACAddress));
  payload->SetAttr("MACAddress", talk_base::Base64::Encode(talk_base::ByteView(mac, sizeof(mac))));
  payload->SetAttr("Attribute", std::to_string(response.Attribute));
  return payload;
}

// Fills all |N| bytes of |field|: the decoded bytes that fit, zeros after them.
template <size_t N>
void StoreBase64(const char* value, uint8_t (&field)[N]) {
  // Clearing first keeps bytes of an earlier value from surviving in a reused record: a text that
  // decodes to 4 bytes leaves bytes 4 to 15 of a 16-byte field zero. N is deduced from the array,
  // so the bound follows the field's declared size.
  std::memset(field, 0, N);
  talk_base::Base64::DecodeToBuffer(value, talk_base::Base64::DecodeMode::kLenient, field, N,
                                    nullptr);
}

}  // namespace

// The names are in lower case because element names are lowered before comparison. Their order
// matters: the challenge comes first, and the callbacks below recognise it as kFirstMessage.
XMLLanAdvMsgTranslator::XMLLanAdvMsgTranslator()
    : QVMsgParser(kLanAdvWhat, "lanadvchallenge", "lanadvresponse") {}

XMLLanAdvMsgTranslator::~XMLLanAdvMsgTranslator() = default;

int XMLLanAdvMsgTranslator::Encode(int kind, const LanAdv_Message* msg, void** body) {
  QV_DCHECK(msg != nullptr && body != nullptr);
  *body = nullptr;
  buzz::XmlElement root("QVMsg");
  root.SetAttr("version", "2.0");
  if (kind == kLanAdvChallenge || kind == kLanAdvResponse) {
    const bool challenge = kind == kLanAdvChallenge;
    auto payload = challenge ? ChallengePayload(msg->Challenge) : ResponsePayload(msg->Response);
    // The body pointer was cleared on entry, so a refusal here leaves the caller with null and
    // nothing to free.
    if (!payload) return kEncodeRefused;
    auto element =
        std::make_unique<buzz::XmlElement>(challenge ? "LanAdvChallenge" : "LanAdvResponse");
    element->AddElement(std::move(payload));
    root.AddElement(std::move(element));
  }
  return WireFields::ComposeBody(root, body, kLanAdvWhat);
}

bool XMLLanAdvMsgTranslator::Decode(int /*kind*/, LanAdv_Message* msg, const void* data,
                                    int length) {
  QV_DCHECK(msg != nullptr);
  // The parser callbacks have no record parameter and reach it through this member. It is cleared
  // after the parse, on success and failure alike, so no pointer to the caller's record outlives
  // the call.
  msg_ = msg;
  const bool ok = ParseMessage(data, length);
  msg_ = nullptr;
  return ok;
}

void XMLLanAdvMsgTranslator::OnMessageChild(buzz::XmlParseContext* context, int message,
                                            const std::string& element, const char** atts) {
  if (message == kFirstMessage) {
    OnChallengeElement(context, element, atts);
  } else {
    OnResponseElement(context, element, atts);
  }
}

// Kind is written only when the message element closes, so a text cut off inside it can leave
// fields filled while Kind keeps its earlier value.
void XMLLanAdvMsgTranslator::OnMessageEnd(int message) {
  if (message == kFirstMessage) {
    msg_->Challenge.Kind = LanAdv_Message::kKindProbeChallenge;
  } else {
    msg_->Response.Kind = LanAdv_Message::kKindProbeResponse;
  }
}

void XMLLanAdvMsgTranslator::OnHeaderElement(buzz::XmlParseContext* context,
                                             const char** atts) {
  // A header without attributes has a null first entry, which must be tested before the name is
  // read. Encode writes no header, so PayloadSize is only ever read from text.
  if (atts[0] != nullptr && WireFields::LowerName(context, atts[0], true) == "payloadsize")
    msg_->Challenge.PayloadSize = static_cast<uint16_t>(WireFields::ParseInt(atts[1]));
}

void XMLLanAdvMsgTranslator::OnChallengeElement(buzz::XmlParseContext* context,
                                                const std::string& element,
                                                const char** atts) {
  if (element == "header") {
    OnHeaderElement(context, atts);
    return;
  }
  if (element != "payload") return;
  auto& challenge = msg_->Challenge;
  // Expat passes attributes as alternating names and values ended by a null name, hence the step
  // of two. Names that match no branch are skipped without failing the parse.
  for (const char** a = atts; a[0] != nullptr; a += 2) {
    const std::string attr = WireFields::LowerName(context, a[0], true);
    const char* value = a[1];
    if (attr == "peername") {
      StoreText(value, challenge.PeerName, "PeerName");
    } else if (attr == "username") {
      StoreText(value, challenge.UserName, "UserName");
    } else if (attr == "password") {
      StoreText(value, challenge.Password, "Password");
    } else if (attr == "deviceid") {
      challenge.DeviceID = SwapDeviceID(static_cast<uint16_t>(WireFields::ParseInt(value)));
    }
  }
}

void XMLLanAdvMsgTranslator::OnResponseElement(buzz::XmlParseContext* context,
                                               const std::string& element,
                                               const char** atts) {
  if (element == "header") {
    OnHeaderElement(context, atts);
    return;
  }
  if (element != "payload") return;
  auto& response = msg_->Response;
  for (const char** a = atts; a[0] != nullptr; a += 2) {
    const std::string attr = WireFields::LowerName(context, a[0], true);
    const char* value = a[1];
    if (attr == "deviceid") {
      response.DeviceID = SwapDeviceID(static_cast<uint16_t>(WireFields::ParseInt(value)));
    } else if (attr == "version_major") {
      // The cast keeps the low 8 bits, so a text of "300" is stored as 44; values are not
      // range-checked here.
      response.Version_Major = static_cast<uint8_t>(WireFields::ParseInt(value));
    } else if (attr == "version_minor") {
      response.Version_Minor = static_cast<uint8_t>(WireFields::ParseInt(value));
    } else if (attr == "supportfeatures") {
      response.SupportFeatures = static_cast<uint32_t>(WireFields::ParseInt(value));
    } else if (attr == "peername") {
      StoreText(value, response.PeerName, "PeerName");
    } else if (attr == "peeruid") {
      StoreBase64(value, response.PeerUID);
    } else if (attr == "macaddress") {
      StoreBase64(value, response.MACAddress);
    } else if (attr == "attribute") {
      response.Attribute = static_cast<uint8_t>(WireFields::ParseInt(value));
    }
  }
}
