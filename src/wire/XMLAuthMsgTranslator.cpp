/*
 * Translates authentication records to and from their XML text. Encode builds a tree from the
 * request or response half of the record and has WireFields::ComposeBody print it. Decode runs the
 * inherited parser, which calls back with each element inside a message; OnMessageChild hands it
 * to the request or the response reader, and these write straight into the caller's record. That
 * record is reachable through msg_ only while Decode runs, so the callbacks depend on Decode
 * having set it. Numbers pass through WireFields::ParseInt in both readers and are then cut to the
 * width of their field.
 */
#include "wire/XMLAuthMsgTranslator.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "base/Check.h"
#include "base/Logging.h"
#include "wire/WireFields.h"

namespace {

constexpr char kAuthXmlWhat[] = "Authentication message";

std::string Unsigned(uint32_t value) {
  return std::to_string(value);
}

// Appends a text attribute; false when the peer could not read the text back.
bool SetAuthTextAttr(buzz::XmlElement* element, const char* name, std::string_view text) {
  return WireFields::SetTextAttr(element, name, text, kAuthXmlWhat);
}

// "Payload" of a request, in the peers' attribute and child order.
std::unique_ptr<buzz::XmlElement> RequestPayload(
    const Broker_MSG_Auth::PayloadType::AuthRequestType& request) {
  auto payload = std::make_unique<buzz::XmlElement>("Payload");
  // The first text that fails ends the build with null. The partly built tree is freed with its
  // unique_ptr, and Encode turns the null into kEncodeRefused.
  if (!SetAuthTextAttr(payload.get(), "UserName", WireFields::FieldText(request.UserName)) ||
      !SetAuthTextAttr(payload.get(), "Password", WireFields::FieldText(request.Password))) {
    return nullptr;
  }
  payload->SetAttr("RequestFeature", Unsigned(request.RequestFeature));
  payload->SetAttr("DeviceID", Unsigned(request.DeviceID));
  if (!SetAuthTextAttr(payload.get(), "PeerName", WireFields::FieldText(request.PeerName)))
    return nullptr;
  // When the server's dimensions are to be used, the request's own width and height are left out,
  // whatever the record holds in them.
  const bool server_dim = request.UsingServerVideoDim != 0;
  payload->SetAttr("UsingServerVideoDim", server_dim ? "true" : "false");
  if (!server_dim) {
    payload->SetAttr("VideoWidth", Unsigned(request.VideoWidth));
    payload->SetAttr("VideoHeight", Unsigned(request.VideoHeight));
  }
  const std::string_view pbc_name = WireFields::FieldText(request.PBCName);
  // An empty PBCName is omitted, while UserName, Password and PeerName are written even when
  // empty.
  if (!pbc_name.empty() && !SetAuthTextAttr(payload.get(), "PBCName", pbc_name)) return nullptr;

  auto options = std::make_unique<buzz::XmlElement>("FeatureOptions");
  // Default and Options exclude each other in the text. A nonzero Default wins, and the record's
  // Options value is then not sent.
  if (request.Default != 0) {
    options->SetAttr("Default", "true");
  } else {
    options->SetAttr("Options", Unsigned(request.Options));
  }
  payload->AddElement(std::move(options));
  // Zero is expressed by leaving the element out, here and for FeatureFlag below.
  if (request.Requirements != 0) {
    auto requirements = std::make_unique<buzz::XmlElement>("FeatureRequirements");
    requirements->SetAttr("Requirements", Unsigned(request.Requirements));
    payload->AddElement(std::move(requirements));
  }
  if (request.FeatureFlag != 0) {
    auto feature = std::make_unique<buzz::XmlElement>("DefaultFeature");
    feature->SetAttr("FeatureFlag", Unsigned(request.FeatureFlag));
    payload->AddElement(std::move(feature));
  }
  return payload;
}

// "Payload" of a response; |extra| goes last.
std::unique_ptr<buzz::XmlElement> ResponsePayload(
    const Broker_MSG_Auth::PayloadType::AuthResponseType& response,
    std::unique_ptr<buzz::XmlElement> extra) {
  auto payload = std::make_unique<buzz::XmlElement>("Payload");
  payload->SetAttr("Accept", std::to_string(response.Accept));
  payload->SetAttr("DeviceID", Unsigned(response.DeviceID));
  // VideoSize packs the width into the upper 16 bits and the height into the lower: 0x07800438 is
  // written as 1920 and 1080. OnResponseElement packs them again.
  payload->SetAttr("VideoWidth", std::to_string(response.VideoSize >> 16));
  payload->SetAttr("VideoHeight", std::to_string(response.VideoSize & 0xFFFF));
  payload->SetAttr("AdminExist", std::to_string(response.AdminExist));

  auto options = std::make_unique<buzz::XmlElement>("FeatureOptions");
  options->SetAttr("Options", Unsigned(response.Options));
  payload->AddElement(std::move(options));
  if (response.Requirements != 0) {
    auto requirements = std::make_unique<buzz::XmlElement>("FeatureRequirements");
    requirements->SetAttr("Requirements", Unsigned(response.Requirements));
    payload->AddElement(std::move(requirements));
  }
  // A token of 0xFFFFFFFE goes out as -2. ParseInt reads -2, and the cast to uint32_t in
  // OnResponseElement restores 0xFFFFFFFE.
  auto token = std::make_unique<buzz::XmlElement>("AcceptorToken");
  // The peers write the token as a signed number and read it back with atoi.
  token->SetAttr("Token", std::to_string(static_cast<int32_t>(response.Token)));
  payload->AddElement(std::move(token));
  // The tree takes ownership of |extra|; null means there is nothing to add.
  if (extra) payload->AddElement(std::move(extra));
  return payload;
}

}  // namespace

// The first name given to the parser is the one reported as kFirstMessage, which is how the
// callbacks tell a request from a response. Both names are lower case to match the lower-cased
// comparison.
XMLAuthMsgTranslator::XMLAuthMsgTranslator()
    : QVMsgParser(kAuthXmlWhat, "authrequest", "authresponse") {}

XMLAuthMsgTranslator::~XMLAuthMsgTranslator() = default;

// |extra| is placed only in a response. For any other kind it is destroyed unused when the call
// returns, since it is passed by value.
int XMLAuthMsgTranslator::Encode(int kind, const Broker_MSG_Auth* msg, void** body,
                                 std::unique_ptr<buzz::XmlElement> extra) {
  QV_DCHECK(msg != nullptr && body != nullptr);
  *body = nullptr;
  buzz::XmlElement root("QVMsg");
  root.SetAttr("version", "1.0");
  if (kind == kAuthRequest) {
    auto payload = RequestPayload(msg->Payload.AuthRequest);
    if (!payload) return kEncodeRefused;
    auto request = std::make_unique<buzz::XmlElement>("AuthRequest");
    request->AddElement(std::move(payload));
    root.AddElement(std::move(request));
  } else if (kind == kAuthResponse) {
    auto response = std::make_unique<buzz::XmlElement>("AuthResponse");
    response->AddElement(ResponsePayload(msg->Payload.AuthResponse, std::move(extra)));
    root.AddElement(std::move(response));
  }
  // A kind that matched neither branch arrives here with the bare root and is still composed as a
  // valid body.
  return WireFields::ComposeBody(root, body, kAuthXmlWhat);
}

// Nothing here clears the record first, so a field whose attribute is absent keeps the value the
// caller put there. After a failure the record may be partly filled.
bool XMLAuthMsgTranslator::Decode(int /*kind*/, Broker_MSG_Auth* msg, const void* data,
                                  int length) {
  QV_DCHECK(msg != nullptr);
  msg_ = msg;
  const bool ok = ParseMessage(data, length);
  // Dropped on success and failure alike, so no pointer to the caller's record outlives the call.
  msg_ = nullptr;
  return ok;
}

void XMLAuthMsgTranslator::OnMessageChild(buzz::XmlParseContext* context, int message,
                                          const std::string& element, const char** atts) {
  if (message == kFirstMessage) {
    OnRequestElement(context, element, atts);
  } else {
    OnResponseElement(context, element, atts);
  }
}

void XMLAuthMsgTranslator::OnMessageEnd(int message) {
  // These are the values of PT_AUTH and PT_AUTH_RESPONSE. The type is set when the message element
  // closes, not when it opens.
  msg_->Header.Type = message == kFirstMessage ? 1 : 0;
}

void XMLAuthMsgTranslator::OnRequestElement(buzz::XmlParseContext* context,
                                            const std::string& element, const char** atts) {
  auto& request = msg_->Payload.AuthRequest;
  if (element == "payload") {
    // Attributes come as name and value pairs ended by a null name. They may stand in any order,
    // and unknown names are skipped.
    for (const char** a = atts; a[0] != nullptr; a += 2) {
      const std::string attr = WireFields::LowerName(context, a[0], true);
      const char* value = a[1];
      if (attr == "username") {
        StoreText(value, request.UserName, "UserName");
      } else if (attr == "password") {
        StoreText(value, request.Password, "Password");
      } else if (attr == "requestfeature") {
        // Going through int32_t loses nothing: 4294967295 parses as -1, and the cast gives
        // 0xFFFFFFFF back.
        request.RequestFeature = static_cast<uint32_t>(WireFields::ParseInt(value));
      } else if (attr == "deviceid") {
        // The cast keeps the low 16 bits, so 65537 is stored as 1.
        request.DeviceID = static_cast<uint16_t>(WireFields::ParseInt(value));
      } else if (attr == "peername") {
        StoreText(value, request.PeerName, "PeerName");
      } else if (attr == "usingservervideodim") {
        request.UsingServerVideoDim = WireFields::ParseBool(value) ? 1 : 0;
      } else if (attr == "videowidth") {
        request.VideoWidth = static_cast<uint16_t>(WireFields::ParseInt(value));
      } else if (attr == "videoheight") {
        request.VideoHeight = static_cast<uint16_t>(WireFields::ParseInt(value));
      } else if (attr == "pbcname") {
        StoreText(value, request.PBCName, "PBCName");
      }
    }
    return;
  }
  // The other elements carry their value in their first attribute only.
  if (atts[0] == nullptr) return;
  const std::string attr = WireFields::LowerName(context, atts[0], true);
  const char* value = atts[1];
  if (element == "header") {
    if (attr == "payloadsize")
      msg_->Header.Length = static_cast<uint16_t>(WireFields::ParseInt(value));
  } else if (element == "featureoptions") {
    if (attr == "default") {
      request.Default = WireFields::ParseBool(value) ? 1 : 0;
      // Default and Options are kept exclusive in the record too. A true Default clears Options, a
      // false one leaves it alone, and a later Options attribute clears Default.
      if (request.Default) request.Options = 0;
    } else if (attr == "options") {
      request.Options = static_cast<uint32_t>(WireFields::ParseInt(value));
      request.Default = 0;
    }
  } else if (element == "featurerequirements") {
    if (attr == "requirements")
      request.Requirements = static_cast<uint32_t>(WireFields::ParseInt(value));
  } else if (element == "defaultfeature") {
    if (attr == "featureflag")
      request.FeatureFlag = static_cast<uint32_t>(WireFields::ParseInt(value));
  }
}

void XMLAuthMsgTranslator::OnResponseElement(buzz::XmlParseContext* context,
                                             const std::string& element, const char** atts) {
  auto& response = msg_->Payload.AuthResponse;
  if (element == "payload" || element == "channelinfo") {
    for (const char** a = atts; a[0] != nullptr; a += 2) {
      const std::string attr = WireFields::LowerName(context, a[0], true);
      // Converted before the name is known. This does no harm for attributes that are not numbers,
      // since ParseInt gives 0 when it finds no digits.
      const uint32_t number = static_cast<uint32_t>(WireFields::ParseInt(a[1]));
      // ResponsePayload writes no such element itself; a response can carry one through |extra|.
      if (element == "channelinfo") {
        if (attr == "videoport") {
          response.VideoPort = number;
        } else if (attr == "audioport") {
          response.AudioPort = number;
        }
      } else if (attr == "accept") {
        response.Accept = static_cast<uint8_t>(number);
      } else if (attr == "deviceid") {
        response.DeviceID = static_cast<uint16_t>(number);
      } else if (attr == "videowidth") {
        // Each half is ORed in separately, so width and height may come in either order. The shift
        // pushes out width bits above the sixteenth.
        response.VideoSize |= number << 16;
      } else if (attr == "videoheight") {
        // Without the mask, a height of -1 would set all 32 bits and overwrite the width half.
        response.VideoSize |= number & 0xFFFF;
      } else if (attr == "adminexist") {
        response.AdminExist = static_cast<uint8_t>(number);
      }
      // "sessionid", "responsefeature" and unknown names carry nothing we keep.
    }
    return;
  }
  if (atts[0] == nullptr) return;
  const std::string attr = WireFields::LowerName(context, atts[0], true);
  const uint32_t number = static_cast<uint32_t>(WireFields::ParseInt(atts[1]));
  if (element == "header") {
    if (attr == "payloadsize") msg_->Header.Length = static_cast<uint16_t>(number);
  } else if (element == "featureoptions") {
    if (attr == "options") response.Options = number;
  } else if (element == "featurerequirements") {
    if (attr == "requirements") response.Requirements = number;
  } else if (element == "acceptortoken") {
    if (attr == "token") response.Token = number;
  }
}
