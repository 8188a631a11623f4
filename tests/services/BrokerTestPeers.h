// Peers and helpers of the broker tests: a domain whose reception answers probes
// and whose channel description is known, a domain group over socketpairs, and
// framed reads and writes on a kit stream.
#pragma once

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/XmlElement.h"
#include "domain/QVLiveDomainGroup.h"
#include "support/kit/FakeDomain.h"
#include "support/kit/FakeReception.h"
#include "support/kit/KitTime.h"
#include "support/kit/SocketStream.h"
#include "wire/QVPacketHeader.h"

namespace brokertest {

inline constexpr char kProbeReply[] = "<QVMsg version=\"2.0\"><LanAdvResponse/></QVMsg>";

// Answers a probe whose body contains "knock" with kProbeReply (type 14).
class AnsweringReception : public qvtest::FakeReception {
 public:
  using FakeReception::FakeReception;
  void AnswerProbe(QVPacketHeader& header, const uint8_t* body, int length, uint8_t** reply,
                   int* replyLength) override {
    FakeReception::AnswerProbe(header, body, length, reply, replyLength);
    const std::string text(reinterpret_cast<const char*>(body), static_cast<size_t>(length));
    if (text.find("knock") == std::string::npos) return;
    const size_t n = std::strlen(kProbeReply);
    *reply = static_cast<uint8_t*>(std::malloc(n));
    std::memcpy(*reply, kProbeReply, n);
    *replyLength = static_cast<int>(n);
    header.Type = PT_PROBE_ANSWER;
    header.Length = static_cast<uint16_t>(n);
  }
};

// A fake domain with an answering reception and a "ChannelInfo" of ports 6619 and
// 6620.
class HostDomain : public qvtest::FakeDomain {
 public:
  explicit HostDomain(std::string name = "LiveDomain_Host")
      : FakeDomain(std::move(name)), reception_(this) {}
  QVPeerReception* GetPeerReception() override { return &reception_; }
  AnsweringReception* Answering() { return &reception_; }
  buzz::XmlElement* GetChannelInfo() override {
    auto* info = new buzz::XmlElement(buzz::QName("ChannelInfo"));
    info->SetAttr(buzz::QName("VideoPort"), "6619");
    info->SetAttr(buzz::QName("AudioPort"), "6620");
    return info;
  }

 private:
  AnsweringReception reception_;
};

// A group whose authentication channel is a socketpair; set-ups record their mask.
class FakeGroup : public QVLiveDomainGroup {
 public:
  explicit FakeGroup(QVLiveDomain* domain) : QVLiveDomainGroup(domain) {}
  bool Init() override { return true; }
  QVStream* GetPeerAuthChannel() override {
    qvtest::SocketStream::Pair pair = qvtest::SocketStream::CreateSocketPair();
    std::lock_guard<std::mutex> lock(mutex_);
    ++auth_calls_;
    peer_ = std::move(pair.second);
    return pair.first.release();
  }
  QVStreamHub* SetupChannels(unsigned channelMask, unsigned* openedMask) override {
    std::lock_guard<std::mutex> lock(mutex_);
    last_mask_ = channelMask;
    *openedMask = 0;
    return nullptr;
  }
  void ReleaseStreamHub(QVStreamHub*) override {}
  bool AddMember(const BelongingsRecord&) override { return true; }
  bool RemoveMember(const BelongingsRecord&) override { return true; }
  bool GetCommonProperties(BelongingsRecord&) override { return true; }
  bool SetCommonProperties(const BelongingsRecord&) override { return true; }

  int AuthCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return auth_calls_;
  }
  unsigned LastMask() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_mask_;
  }
  std::unique_ptr<qvtest::SocketStream> TakePeer() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(peer_);
  }

 private:
  std::mutex mutex_;
  int auth_calls_ = 0;
  unsigned last_mask_ = 0;
  std::unique_ptr<qvtest::SocketStream> peer_;
};

struct Message {
  QVPacketHeader header;
  std::vector<uint8_t> body;
  std::string Text() const { return std::string(body.begin(), body.end()); }
};

// One framed message from |stream| within the kit's long wait; false when it does
// not arrive whole.
inline bool ReadMessage(QVStream* stream, Message* message) {
  uint8_t bytes[QVPacketHeader::kSize];
  const int seconds = qvtest::kLongWaitMs / 1000;
  if (stream->ReadWithTimeout(bytes, sizeof(bytes), nullptr, nullptr, seconds, 0) !=
      talk_base::SR_SUCCESS) {
    return false;
  }
  QVPacketHeader::Read(bytes, sizeof(bytes), &message->header);
  message->body.assign(message->header.Length, 0);
  return message->body.empty() ||
         stream->ReadWithTimeout(message->body.data(), message->body.size(), nullptr, nullptr,
                                 seconds, 0) == talk_base::SR_SUCCESS;
}

// Header (with |length| as its Length) and |body| in one write.
inline bool WriteRaw(QVStream* stream, uint16_t type, uint8_t version, size_t length,
                     const std::string& body) {
  QVPacketHeader header;
  header.Type = type;
  header.Version = version;
  header.Length = static_cast<uint16_t>(length);
  std::string bytes(QVPacketHeader::kSize, '\0');
  header.Write(reinterpret_cast<uint8_t*>(bytes.data()));
  bytes += body;
  return stream->WriteWithTimeout(bytes.data(), bytes.size(), nullptr, nullptr,
                                  qvtest::kLongWaitMs / 1000, 0) == talk_base::SR_SUCCESS;
}

inline bool WriteMessage(QVStream* stream, uint16_t type, uint8_t version,
                         const std::string& body) {
  return WriteRaw(stream, type, version, body.size(), body);
}

// True when the far end closed without sending a byte.
inline bool ClosedWithNothingWritten(QVStream* stream) {
  uint8_t byte = 0;
  size_t read = 0;
  const talk_base::StreamResult result = stream->ReadWithTimeout(
      &byte, 1, &read, nullptr, qvtest::kLongWaitMs / 1000, 0);
  return result == talk_base::SR_EOS && read == 0;
}

}  // namespace brokertest
