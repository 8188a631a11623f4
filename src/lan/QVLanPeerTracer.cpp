/*
 * Turns receivers' answers into BelongingsRecords in two ways. While started, a scanner passes
 * each advert to OnAdvert, which has MakeRecord filter and convert it and then reports the record.
 * DirectProbe instead runs one blocking exchange through LanProbeReceiver, a free function that
 * keeps no state of its own, so other probing code can call it from its own threads.
 */
#include "lan/QVLanPeerTracer.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "base/Logging.h"
#include "base/MessageDigest.h"
#include "base/SocketAddress.h"
#include "domain/BelongingsRecord.h"
#include "domain/QVStream.h"
#include "lan/LanAdvFormat.h"
#include "lan/QVLanDomain.h"
#include "lan/QVLanScanner.h"
#include "wire/QVPacketHeader.h"
#include "wire/QVPacketType.h"
#include "wire/WireFields.h"
#include "wire/XMLLanAdvMsgTranslator.h"

QVLanPeerTracer::QVLanPeerTracer(QVLanDomain* domain, const QVLanDomainOptions& options)
    : QVPeerTracer(domain, kDefaultIntervalMs), m_pLanDomain(domain), m_Options(options) {}

// The scanner's callback holds a bare pointer to this object, so the scanner has to be stopped
// before the members go.
QVLanPeerTracer::~QVLanPeerTracer() { Stop(); }

bool QVLanPeerTracer::Start() {
  if (m_pScanner) return true;
  // Held in a local until Init and Start have both succeeded: a failure destroys it and leaves
  // m_pScanner null, so IsScanning stays false and Start can be called again.
  auto scanner = std::make_unique<QVLanScanner>(m_pLanDomain, m_Options,
                                                static_cast<int>(m_ScannerIntervalMs));
  if (!scanner->Init()) return false;
  // Set before the scanner starts, since adverts may arrive on its thread at once.
  scanner->SetAdvertCallback(
      [this](const talk_base::SocketAddress& sender, LanAdv_Message& advert) {
        OnAdvert(sender, advert);
      });
  if (!scanner->Start()) return false;
  m_pScanner = std::move(scanner);
  return true;
}

void QVLanPeerTracer::Stop() {
  if (!m_pScanner) return;
  m_pScanner->Stop();
  m_pScanner.reset();
}

bool QVLanPeerTracer::MakeRecord(const talk_base::SocketAddress& sender,
                                 const LanAdv_Message& advert, BelongingsRecord* record) const {
  const LanAdv_Message::LanAdvResponse& r = advert.Response;
  const std::string name = std::string(WireFields::FieldText(r.PeerName));
  // This host recognises its own adverts by host name alone, not by address.
  if (name == LanLocalIdentity(m_Options).hostName) return false;
  // An advert of Kind 0 counts as version 1 whatever its version fields hold. Other kinds pack
  // major and minor into one number: 2 and 5 give 0x00020005, or 131077, while 0 and 0 give 0 and
  // the advert is dropped.
  uint32_t version = 1;
  if (r.Kind != 0) {
    version = (uint32_t{r.Version_Major} << 16) | r.Version_Minor;
    if (version == 0) return false;
  }
  record->m_bValid = true;
  record->DomainHandle = m_Domain;
  record->m_CommWay = 1;
  // The address comes from the datagram's sender but the port from the advert's body, because the
  // sender's own port is not the one its reception listens on.
  record->m_Address = talk_base::SocketAddress::IPToString(sender.ip());
  record->m_Port = r.ReceptionPort;
  record->SetMAC(r.MACAddress, sizeof(r.MACAddress));
  record->m_Name = name;
  record->SetUID(r.PeerUID, sizeof(r.PeerUID));
  record->m_DiscoveringState = 1;
  record->m_SupportedFeatures = r.SupportFeatures;
  record->m_Attr = r.Attribute;
  record->m_Version = version;
  return true;
}

void QVLanPeerTracer::OnAdvert(const talk_base::SocketAddress& sender, LanAdv_Message& advert) {
  BelongingsRecord record;
  if (!MakeRecord(sender, advert, &record)) return;
  SignalStatusReport(m_Domain, kQVTracerFound, record);
}

// Seconds become milliseconds here, so 5 gives 5000. With a null running flag, this probe cannot
// be called off between its steps.
bool QVLanPeerTracer::DirectProbe(BelongingsRecord& target) {
  return LanProbeReceiver(m_pLanDomain, m_Options, target, 0,
                          m_Options.stream.readTimeoutSeconds * 1000, nullptr, "DirectProbe: ");
}

// Connects, sends the challenge, reads header and body, and decodes them. |target| is first
// written after the last check, so a failure at any step leaves it whole. The running flag is
// looked at between the blocking steps, not during them; a caller that wants a blocked step to end
// sooner has to break it off by other means.
bool LanProbeReceiver(QVLanDomain* domain, const QVLanDomainOptions& options,
                      BelongingsRecord& target, unsigned connectMs, int timeoutMs,
                      const std::atomic<bool>* running, const std::string& logPrefix,
                      talk_base::LoggingSeverity connectFailSeverity) {
  const auto stillRunning = [running] { return running == nullptr || running->load(); };
  // A negative wait would give negative seconds and microseconds below.
  if (timeoutMs < 0) return false;
  std::unique_ptr<QVStream> stream(domain->OpenAuthStream(target, connectMs, connectFailSeverity));
  if (!stream) return false;
  if (!stillRunning()) {
    stream->Close();
    return false;
  }

  std::string user;
  std::string password;
  domain->GetLogin(&user, &password);
  const QVLanIdentity identity = LanLocalIdentity(options);
  LanAdv_Message challenge;
  LanAdv_Message::LanAdvChallenge& q = challenge.Challenge;
  // Without a password the field stays as it is, instead of carrying the digest of an empty text.
  const std::string digits = password.empty() ? std::string() : talk_base::MD5Hex(password);
  // string::copy cuts a text that is too long and adds no terminator. The last byte of PeerName
  // and Password is therefore left untouched, while a user name may fill its whole field.
  identity.hostName.copy(q.PeerName, sizeof(q.PeerName) - 1);
  user.copy(q.UserName, sizeof(q.UserName));
  digits.copy(q.Password, sizeof(q.Password) - 1);
  q.DeviceID = static_cast<uint16_t>(identity.deviceType & 0xFFFF);

  XMLLanAdvMsgTranslator translator;
  void* body = nullptr;
  const int bodyLength =
      translator.Encode(XMLLanAdvMsgTranslator::kLanAdvChallenge, &challenge, &body);
  // Owns the encoded body at once, so each return below frees it; a null body is simply not freed.
  std::unique_ptr<void, decltype(&std::free)> bodyOwner(body, &std::free);
  std::vector<uint8_t> message;
  if (body == nullptr || bodyLength <= 0 ||
      !QVPacketHeader::Compose(PT_PROBE, QVPacketHeader::kRequestVersion, body,
                               static_cast<size_t>(bodyLength), &message)) {
    LOG(LS_INFO) << logPrefix << " Send probe msg error";
    stream->Close();
    return false;
  }
  // Splits the wait for the stream calls: 2500 ms becomes 2 s and 500000 microseconds. The write
  // and both reads each get the full wait, so after connecting such a probe can last about 7.5 s.
  const int seconds = timeoutMs / 1000;
  const int micros = (timeoutMs % 1000) * 1000;
  LOG(LS_INFO) << logPrefix << "Send probe information info to target, ip:" << target.m_Address;
  if (stream->WriteWithTimeout(message.data(), message.size(), nullptr, nullptr, seconds, micros) !=
      talk_base::SR_SUCCESS) {
    LOG(LS_INFO) << logPrefix << " Send probe msg error";
    stream->Close();
    return false;
  }
  if (!stillRunning()) {
    stream->Close();
    return false;
  }
  LOG(LS_INFO) << "Read probe response";
  uint8_t head[QVPacketHeader::kSize];
  QVPacketHeader header;
  if (stream->ReadWithTimeout(head, sizeof(head), nullptr, nullptr, seconds, micros) !=
          talk_base::SR_SUCCESS ||
      !QVPacketHeader::Read(head, sizeof(head), &header)) {
    LOG(LS_INFO) << logPrefix << " Read probe response error";
    stream->Close();
    return false;
  }
  // Sized by the header's Length. A Length of 0 skips the second read and is turned down below as
  // malformed.
  std::vector<uint8_t> answer(header.Length, 0);
  if (!answer.empty() && stream->ReadWithTimeout(answer.data(), answer.size(), nullptr, nullptr,
                                                 seconds, micros) != talk_base::SR_SUCCESS) {
    LOG(LS_ERROR) << logPrefix << " Read probe msg error";
    stream->Close();
    return false;
  }
  // The whole answer is in memory by now, so the connection is not held open during decoding.
  stream->Close();
  // An answer that arrives after the caller gave up is thrown away, although it was read in full.
  if (!stillRunning()) return false;
  LanAdv_Message response;
  if (answer.empty() ||
      !translator.Decode(XMLLanAdvMsgTranslator::kLanAdvResponse, &response, answer.data(),
                         static_cast<int>(answer.size()))) {
    LOG(LS_INFO) << logPrefix << " the probe's answer is malformed";
    return false;
  }
  const LanAdv_Message::LanAdvResponse& r = response.Response;
  // Address, port and DomainHandle are not set here; a caller that needs the domain in the record
  // fills it in itself.
  target.m_bValid = true;
  target.m_CommWay = 1;
  target.SetMAC(r.MACAddress, sizeof(r.MACAddress));
  target.m_Name = std::string(WireFields::FieldText(r.PeerName));
  target.SetUID(r.PeerUID, sizeof(r.PeerUID));
  target.m_Version = (uint32_t{r.Version_Major} << 16) | r.Version_Minor;
  target.m_DiscoveringState = 1;
  target.m_SupportedFeatures = r.SupportFeatures;
  target.m_Attr = r.Attribute;
  return true;
}
