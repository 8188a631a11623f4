#include "services/QVBroker.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/Logging.h"
#include "base/MessageDigest.h"
#include "domain/QVLiveDomain.h"
#include "domain/QVLiveDomainGroup.h"
#include "domain/QVPeerReception.h"
#include "domain/QVStream.h"
#include "domain/QVStreamHub.h"
#include "services/QVChannelFlagCollector.h"
#include "wire/OrgAuthMsgTranslator.h"
#include "wire/QVPacketType.h"
#include "wire/WireFields.h"
#include "wire/WireResults.h"
#include "wire/XMLAuthMsgTranslator.h"

namespace {

// The XML translator writes the record's Type only when it reaches the end of an
// "AuthRequest" (1) or "AuthResponse" (0) element; a Type still holding this value
// after a decode means no complete element was read.
constexpr uint16_t kNoElementParsed = 0xFFFF;

struct FreeDeleter {
  void operator()(void* block) const { std::free(block); }
};

// A wait in milliseconds as the (seconds, microseconds) pair the streams take;
// never (0, 0), which would mean the stream's own default.
struct Wait {
  int seconds;
  int microseconds;
};
Wait ToWait(int ms) { return Wait{ms / 1000, (ms % 1000) * 1000}; }

// A field a listener wrote, stored again through the one fixed-field rule: cut to
// the width less one without splitting a UTF-8 character, then zeros. A listener
// may have filled the field to its last byte.
template <size_t N>
void RestoreText(char (&field)[N]) {
  const std::string text(WireFields::FieldText(field));
  WireFields::StoreText(text, field, true);
}

// Listeners write the text fields; whatever they wrote, each keeps its terminator.
void TerminateTexts(Broker_MSG_Auth::PayloadType::AuthRequestType* request) {
  RestoreText(request->UserName);
  RestoreText(request->Password);
  RestoreText(request->PeerName);
  RestoreText(request->PBCName);
}

int ResultOfAccept(uint8_t accept) {
  switch (accept) {
    case kAuthAcceptAccepted:
      return kQVBroker_Accepted;
    case kAuthAcceptAuthFailed:
      return kQVBroker_AuthenticationFailed;
    case kAuthAcceptNotSupported:
      return kQVBroker_NotSupported;
    case kAuthAcceptFeatureRunning:
      return kQVBroker_FeatureRunning;
    case kAuthAcceptTooManyClients:
      return kQVBroker_TooManyClients;
    case kAuthAcceptJoinerPresent:
      return kQVBroker_JoinerPresent;
    default:
      return kQVBroker_NotAccepted;
  }
}

// The Accept a refusing check's result becomes. A result whose low byte is 0 would
// read as an acceptance, so it goes out as "not accepted".
uint8_t AcceptOfResult(int result) {
  const auto low = static_cast<uint8_t>(result & 0xFF);
  return low != kAuthAcceptAccepted ? low : kAuthAcceptNotAccepted;
}

template <class Signal, class... Args>
void EmitLocked(std::mutex& mutex, Signal& signal, Args&&... args) {
  std::lock_guard<std::mutex> lock(mutex);
  signal.emit(std::forward<Args>(args)...);
}

// Whether the peer of |stream| has closed (or reset) its end; looks for at most a
// millisecond. A byte it sent beyond its one message is dropped with the
// connection, which closes after the answer anyway.
bool BrokerPeerLeft(QVStream* stream) {
  uint8_t probe = 0;
  int error = 0;
  const talk_base::StreamResult result =
      stream->ReadWithTimeout(&probe, 1, nullptr, &error, 0, 1);
  return result == talk_base::SR_EOS || result == talk_base::SR_ERROR;
}

}  // namespace

QVBroker::QVBroker() = default;

QVBroker::~QVBroker() {
  StopListen();
  std::lock_guard<std::mutex> control(control_mutex_);
  std::lock_guard<std::mutex> lock(mutex_);
  for (ListenedDomain& listened : domains_) listened.connection.disconnect();
  domains_.clear();
}

bool QVBroker::Init() { return true; }

void QVBroker::SetTimeouts(int write_ms, int read_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  write_timeout_ms_ = std::max(write_ms, 1);
  read_timeout_ms_ = std::max(read_ms, 1);
}

// ---- Client side ----

void QVBroker::SetTarget(const BelongingsRecord& record) {
  std::lock_guard<std::mutex> lock(mutex_);
  target_ = record;
  use_group_ = false;
}

void QVBroker::SetAuthStream(QVLiveDomainGroup* group) {
  if (group == nullptr) return;
  std::lock_guard<std::mutex> lock(mutex_);
  group_ = group;
  use_group_ = true;
}

int QVBroker::Authenticate() {
  BelongingsRecord target;
  QVLiveDomainGroup* group;
  Wait write_wait;
  Wait read_wait;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    target = target_;
    group = use_group_ ? group_ : nullptr;
    write_wait = ToWait(write_timeout_ms_);
    read_wait = ToWait(read_timeout_ms_);
  }

  Broker_MSG_Auth msg;
  if (target.m_UserName.size() >= sizeof(msg.Payload.AuthRequest.UserName)) {
    LOG(LS_WARNING) << "Authenticate: user name longer than "
                    << sizeof(msg.Payload.AuthRequest.UserName) - 1 << " bytes, refused";
    return kQVBroker_PeerUnreachable;
  }

  // The domain hands the channel to this call alone: deleted when it ends.
  std::unique_ptr<QVStream> stream;
  if (group != nullptr) {
    stream.reset(group->GetPeerAuthChannel());
  } else if (target.DomainHandle != nullptr) {
    stream.reset(target.DomainHandle->GetPeerAuthChannel(target, 0));
  }
  if (!stream) {
    LOG(LS_INFO) << "Authenticate: Can not contact Peer";
    return kQVBroker_PeerUnreachable;
  }

  auto& request = msg.Payload.AuthRequest;
  WireFields::StoreText(talk_base::MD5Hex(target.m_Password), request.Password, true);
  WireFields::StoreText(target.m_UserName, request.UserName, true);
  msg.Header.Type = PT_AUTH;
  EmitLocked(prepare_emit_mutex_, SignalPrepareAuthRequest, &target, &request);
  TerminateTexts(&request);

  XMLAuthMsgTranslator translator;
  msg.Header.Version = QVPacketHeader::kRequestVersion;
  msg.Header.Reserved = QVPacketHeader::kReservedValue;
  void* raw_body = nullptr;
  const int body_length =
      translator.Encode(AuthMsgTranslator::kAuthRequest, &msg, &raw_body, nullptr);
  std::unique_ptr<void, FreeDeleter> request_body(raw_body);
  if (body_length < 0 || !request_body) {
    LOG(LS_ERROR) << "Authenticate: the request cannot be encoded";
    return kQVBroker_PeerUnreachable;
  }

  LOG(LS_INFO) << "Authenticate: Send authentication info to target";
  QVPacketHeader out_header;
  if (!QVPacketHeader::ForPayload(PT_AUTH, QVPacketHeader::kRequestVersion,
                                  static_cast<size_t>(body_length), &out_header)) {
    return kQVBroker_PeerUnreachable;
  }
  const auto header_bytes = out_header.ToBytes();
  int error = 0;
  if (stream->WriteWithTimeout(header_bytes.data(), header_bytes.size(), nullptr, &error,
                               write_wait.seconds, write_wait.microseconds) != talk_base::SR_SUCCESS ||
      stream->WriteWithTimeout(request_body.get(), static_cast<size_t>(body_length), nullptr,
                               &error, write_wait.seconds,
                               write_wait.microseconds) != talk_base::SR_SUCCESS) {
    LOG(LS_INFO) << "Authenticate: Send auth msg error (" << error << ")";
    return kQVBroker_PeerUnreachable;
  }

  LOG(LS_INFO) << "Authenticate: Read authentication response";
  msg = Broker_MSG_Auth();
  uint8_t in_header_bytes[QVPacketHeader::kSize];
  if (stream->ReadWithTimeout(in_header_bytes, sizeof(in_header_bytes), nullptr, &error,
                              read_wait.seconds, read_wait.microseconds) != talk_base::SR_SUCCESS ||
      !QVPacketHeader::Read(in_header_bytes, sizeof(in_header_bytes), &msg.Header)) {
    LOG(LS_INFO) << "Authenticate: Read auth response error (" << error << ")";
    return kQVBroker_PeerUnreachable;
  }
  // Only the Length of the answer's header is used; its Type and Version are not
  // looked at, as peers differ in them.
  std::vector<uint8_t> response_body(msg.Header.Length);
  if (response_body.empty()) {
    LOG(LS_WARNING) << "Authenticate: the auth response has no body";
    return kQVBroker_PeerUnreachable;
  }
  if (stream->ReadWithTimeout(response_body.data(), response_body.size(), nullptr, &error,
                              read_wait.seconds, read_wait.microseconds) != talk_base::SR_SUCCESS) {
    LOG(LS_ERROR) << "Authenticate: Read auth msg error (" << error << ")";
    return kQVBroker_PeerUnreachable;
  }

  // The decoder's own verdict is not used: it also refuses trailing bytes after a
  // complete root, which peers may send. What counts is a complete "AuthResponse";
  // without one the answer cannot be read as a verdict.
  msg.Header.Type = kNoElementParsed;
  translator.Decode(AuthMsgTranslator::kAuthResponse, &msg, response_body.data(),
                    static_cast<int>(response_body.size()));
  if (msg.Header.Type != PT_AUTH_RESPONSE) {
    LOG(LS_WARNING) << "Authenticate: the auth response holds no AuthResponse";
    return kQVBroker_PeerUnreachable;
  }

  auto& response = msg.Payload.AuthResponse;
  const int result = ResultOfAccept(response.Accept);
  if (result == kQVBroker_Accepted) {
    EmitLocked(response_emit_mutex_, SignalAuthResponse, &target, &response);
  } else if (result == kQVBroker_AuthenticationFailed) {
    LOG(LS_INFO) << "Authenticate: Target reject";
  } else {
    LOG(LS_INFO) << "Authenticate: Target not accept (" << static_cast<int>(response.Accept)
                 << ")";
  }
  return result;
}

QVStreamHub* QVBroker::SetupChannels(unsigned mask, QVChannelFlagCollector* flags) {
  return DoSetupChannels(false, 0, mask, 0, nullptr, flags);
}

QVStreamHub* QVBroker::SetupChannels(int port, unsigned mask, unsigned token, int* error,
                                     QVChannelFlagCollector* flags) {
  return DoSetupChannels(true, port, mask, token, error, flags);
}

QVStreamHub* QVBroker::DoSetupChannels(bool long_form, int port, unsigned mask, unsigned token,
                                       int* error, QVChannelFlagCollector* flags) {
  LOG(LS_INFO) << "SetupChannels: Start setting channels";
  if (error) *error = 0;
  unsigned collected = 0;
  if (flags) flags->SignalCollectChannelFlags.emit(&collected);
  mask |= collected;

  QVLiveDomainGroup* group;
  QVLiveDomain* domain;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    group = use_group_ ? group_ : nullptr;
    domain = target_.DomainHandle;
  }

  unsigned opened = 0;
  QVStreamHub* hub = nullptr;
  if (group != nullptr) {
    hub = group->SetupChannels(mask, &opened);
    if (!hub && error) *error = -1;
  } else if (domain == nullptr) {
    LOG(LS_ERROR) << "SetupChannels: the target has no domain";
    if (error) *error = -1;
  } else if (long_form) {
    hub = domain->SetupChannels(port, mask, &opened, token, error);
  } else {
    hub = domain->SetupChannels(mask, &opened);
  }
  if (!hub) opened = 0;
  if (flags) flags->SignalPeerChannelFlags.emit(opened);
  return hub;
}

void QVBroker::ReleaseStream(QVStreamHub* hub) {
  if (hub) hub->Release();
}

QVStream* QVBroker::GetAuthChannel(const BelongingsRecord& record) {
  QVStream* stream =
      record.DomainHandle ? record.DomainHandle->GetPeerAuthChannel(record, 0) : nullptr;
  if (!stream) LOG(LS_INFO) << "GetAuthChannel: Can not contact Peer";
  return stream;
}

// ---- Host side ----

void QVBroker::AddDomain(QVLiveDomain* domain) {
  if (domain == nullptr) return;
  std::lock_guard<std::mutex> control(control_mutex_);
  bool listening;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const ListenedDomain& listened : domains_) {
      if (listened.domain == domain) {
        LOG(LS_WARNING) << "AddDomain: " << domain->GetName() << " is listed already";
        return;
      }
    }
    listening = listening_;
  }
  QVPeerReception* reception = domain->GetPeerReception();
  if (reception == nullptr) {
    LOG(LS_WARNING) << "AddDomain: " << domain->GetName() << " has no reception";
    return;
  }
  // Connected before the reception starts, so no emit runs while connecting.
  sigc::connection connection =
      reception->SignalIncomingStream.connect(sigc::mem_fun(*this, &QVBroker::OnReceipt));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    domains_.push_back(ListenedDomain{domain, reception, connection});
  }
  if (listening && !reception->Start()) {
    LOG(LS_WARNING) << "AddDomain: the reception of " << domain->GetName()
                    << " did not start";
  }
}

void QVBroker::RemoveDomain(QVLiveDomain* domain) {
  std::lock_guard<std::mutex> control(control_mutex_);
  ListenedDomain removed{};
  bool listening;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find_if(domains_.begin(), domains_.end(),
                           [domain](const ListenedDomain& d) { return d.domain == domain; });
    if (it == domains_.end()) return;
    removed = *it;
    domains_.erase(it);
    listening = listening_;
  }
  // Stopped before the slot goes, so no emit runs while disconnecting.
  if (listening) removed.reception->Stop();
  removed.connection.disconnect();
}

void QVBroker::StartListen() {
  std::lock_guard<std::mutex> control(control_mutex_);
  std::vector<ListenedDomain> domains;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (listening_) return;
    listening_ = true;
    domains = domains_;
  }
  for (ListenedDomain& listened : domains) {
    if (!listened.reception->Start()) {
      LOG(LS_WARNING) << "StartListen: the reception of " << listened.domain->GetName()
                      << " did not start";
    }
  }
}

void QVBroker::StopListen() {
  std::lock_guard<std::mutex> control(control_mutex_);
  StopListenLocked();
}

void QVBroker::StopListenLocked() {
  std::vector<ListenedDomain> domains;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!listening_) return;
    listening_ = false;
    domains = domains_;
  }
  for (ListenedDomain& listened : domains) listened.reception->Stop();
}

bool QVBroker::IsListening() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return listening_;
}

std::vector<QVLiveDomain*> QVBroker::GetDomains() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<QVLiveDomain*> domains;
  for (const ListenedDomain& listened : domains_) domains.push_back(listened.domain);
  return domains;
}

void QVBroker::OnReceipt(QVLiveDomain* domain, QVStream* stream) {
  if (stream == nullptr) return;
  Wait write_wait;
  Wait read_wait;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    write_wait = ToWait(write_timeout_ms_);
    read_wait = ToWait(read_timeout_ms_);
  }

  LOG(LS_INFO) << "OnReceipt: Authentication - Read authentication challenge";
  uint8_t header_bytes[QVPacketHeader::kSize];
  QVPacketHeader header;
  int error = 0;
  if (stream->ReadWithTimeout(header_bytes, sizeof(header_bytes), nullptr, &error,
                              read_wait.seconds, read_wait.microseconds) != talk_base::SR_SUCCESS ||
      !QVPacketHeader::Read(header_bytes, sizeof(header_bytes), &header)) {
    LOG(LS_ERROR) << "OnReceipt: Authentication - Read auth msg error (" << error << ")";
    stream->Close();
    return;
  }
  // Length is 16 bits wide, so the body is bounded by the frame itself.
  std::vector<uint8_t> body(header.Length);
  if (!body.empty() &&
      stream->ReadWithTimeout(body.data(), body.size(), nullptr, &error, read_wait.seconds,
                              read_wait.microseconds) != talk_base::SR_SUCCESS) {
    LOG(LS_ERROR) << "OnReceipt: Authentication - Read auth msg error (" << error << ")";
    stream->Close();
    return;
  }

  uint8_t* reply = nullptr;
  int reply_length = 0;
  bool hosted = false;
  uint32_t token = 0;
  const int body_length = static_cast<int>(body.size());
  switch (header.Type) {
    case PT_PROBE: {
      QVPeerReception* reception = domain ? domain->GetPeerReception() : nullptr;
      if (reception) reception->AnswerProbe(header, body.data(), body_length, &reply, &reply_length);
      break;
    }
    case PT_COMMAND:
      EmitLocked(packet_emit_mutex_, SignalPacketReceived, header, body.data(), body_length,
                 &reply, reply_length);
      break;
    case PT_AUTH:
      AnswerAuthRequest(domain, header, body, &reply, &reply_length, &hosted, &token);
      break;
    default:
      LOG(LS_INFO) << "OnReceipt: a message of type " << header.Type << " is not served here";
      break;
  }
  std::unique_ptr<uint8_t, FreeDeleter> reply_owner(reply);
  // Told once the answer went, or did not.
  bool delivered = false;
  struct AnsweredReport {
    QVBroker* broker;
    QVLiveDomain* domain;
    bool hosted;
    uint32_t token;
    const bool& delivered;
    ~AnsweredReport() {
      if (hosted) {
        EmitLocked(broker->answered_emit_mutex_, broker->SignalAuthAnswered, domain, token,
                   delivered);
      }
    }
  } report{this, domain, hosted, token, delivered};

  // Without an answer nothing is written: a bare header would promise a body that
  // never comes. The connection is closed instead.
  if (reply == nullptr || reply_length <= 0 ||
      static_cast<size_t>(reply_length) > QVPacketHeader::kMaxPayloadLength) {
    if (reply != nullptr) {
      LOG(LS_WARNING) << "OnReceipt: an answer of " << reply_length << " bytes is dropped";
    }
    LOG(LS_INFO) << "OnReceipt: no answer to a message of type " << header.Type
                 << ", connection closed";
    stream->Close();
    return;
  }
  if (hosted && BrokerPeerLeft(stream)) {
    // A client reads its answer before it closes: this one will never read it.
    LOG(LS_WARNING) << "OnReceipt: the peer closed its connection before its answer";
    stream->Close();
    return;
  }

  LOG(LS_INFO) << "OnReceipt: Authentication - Send authentication info to target";
  std::vector<uint8_t> message;
  // The length is the reply's own, whatever a listener put into the header.
  if (!QVPacketHeader::Compose(header.Type, QVPacketHeader::kAnswerVersion, reply,
                               static_cast<size_t>(reply_length), &message) ||
      stream->WriteWithTimeout(message.data(), message.size(), nullptr, &error,
                               write_wait.seconds, write_wait.microseconds) != talk_base::SR_SUCCESS) {
    LOG(LS_INFO) << "OnReceipt: Authentication - Send auth reponse error (" << error << ")";
    return;
  }
  delivered = true;
}

QVStreamHub* QVBroker::OpenStream(QVLiveDomain* domain, unsigned mask, unsigned token,
                                  QVChannelFlagCollector* flags) {
  unsigned collected = 0;
  if (flags) flags->SignalCollectChannelFlags.emit(&collected);
  unsigned opened = 0;
  QVStreamHub* hub = nullptr;
  if (domain != nullptr) {
    std::function<void()> lastAccepted;
    if (flags) lastAccepted = [flags] { flags->SignalLastChannelAccepted.emit(); };
    hub = domain->OpenHostChannelsTelling(mask | collected, &opened, token, lastAccepted);
  } else {
    LOG(LS_ERROR) << "OpenStream: no domain";
  }
  if (!hub) opened = 0;
  if (flags) flags->SignalPeerChannelFlags.emit(opened);
  return hub;
}

void QVBroker::AnswerAuthRequest(QVLiveDomain* domain, QVPacketHeader& header,
                                 const std::vector<uint8_t>& body, uint8_t** reply,
                                 int* reply_length, bool* hosted, uint32_t* token) {
  // The answer goes back in the request's form: XML unless the version byte is 0.
  const bool binary = header.Version == 0;
  std::unique_ptr<AuthMsgTranslator> translator;
  if (binary) {
    translator = std::make_unique<OrgAuthMsgTranslator>();
  } else {
    translator = std::make_unique<XMLAuthMsgTranslator>();
  }

  Broker_MSG_Auth request;
  request.Header.Type = kNoElementParsed;
  const bool decoded = translator->Decode(AuthMsgTranslator::kAuthRequest, &request,
                                          body.data(), static_cast<int>(body.size()));
  // The binary decoder reads a whole record or nothing; the XML one is judged by a
  // complete "AuthRequest" (its verdict also refuses trailing bytes after the root).
  const bool complete = binary ? decoded : request.Header.Type == PT_AUTH;

  Broker_MSG_Auth response;
  response.Header.Type = PT_AUTH_RESPONSE;
  auto& accept = response.Payload.AuthResponse.Accept;
  if (!complete) {
    // Refused as a request whose credentials fail: that is how a client reads it.
    LOG(LS_WARNING) << "OnReceipt: Authentication - the request cannot be read, refused";
    accept = kAuthAcceptAuthFailed;
  } else {
    auto* request_payload = &request.Payload.AuthRequest;
    auto* response_payload = &response.Payload.AuthResponse;
    bool accepted = false;
    int result = 0;
    EmitLocked(check_emit_mutex_, SignalCheckAuthRequest, request_payload, &accepted);
    if (accepted) {
      accept = kAuthAcceptAccepted;
      EmitLocked(request_emit_mutex_, SignalAuthRequest, request_payload, response_payload,
                 &result);
      // A hosting that fails is refused like a failed check, never sent as Accept 0.
      if (result == 0) {
        EmitLocked(domain_emit_mutex_, SignalDomainAuthRequest, domain, request_payload,
                   response_payload, &result);
        *hosted = result == 0;
        *token = response_payload->Token;
      }
      if (result != 0 && accept == kAuthAcceptAccepted) accept = AcceptOfResult(result);
    } else {
      LOG(LS_INFO) << "Authentication failed";
      accept = kAuthAcceptAuthFailed;
    }
  }

  std::unique_ptr<buzz::XmlElement> channel_info(domain ? domain->GetChannelInfo() : nullptr);
  void* encoded = nullptr;
  const int length = translator->Encode(AuthMsgTranslator::kAuthResponse, &response, &encoded,
                                        std::move(channel_info));
  if (length <= 0 || encoded == nullptr) {
    std::free(encoded);
    LOG(LS_ERROR) << "OnReceipt: Authentication - the response cannot be encoded";
    return;
  }
  header.Type = response.Header.Type;
  header.Length = static_cast<uint16_t>(length);
  *reply = static_cast<uint8_t*>(encoded);
  *reply_length = length;
}
