// Feeds arbitrary bytes to the binary authentication decoder, as a request and as
// a response. A body of 404 bytes or more must read, every text must end in a
// zero, and composing what was read and reading it again must give the same
// bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/Logging.h"
#include "FuzzSupport.h"
#include "wire/OrgAuthMsgTranslator.h"

namespace {

using fuzzsupport::Require;
using fuzzsupport::Terminated;

std::vector<uint8_t> Encode(int kind, const Broker_MSG_Auth& msg) {
  OrgAuthMsgTranslator translator;
  void* body = nullptr;
  const int length = translator.Encode(kind, &msg, &body, nullptr);
  Require(length == static_cast<int>(Broker_MSG_Auth::kPayloadSize) && body != nullptr);
  const auto* bytes = static_cast<const uint8_t*>(body);
  std::vector<uint8_t> out(bytes, bytes + length);
  std::free(body);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  talk_base::LogMessage::SetLogToStderr(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x10000) return 0;
  for (int kind : {AuthMsgTranslator::kAuthRequest, AuthMsgTranslator::kAuthResponse}) {
    Broker_MSG_Auth msg;
    OrgAuthMsgTranslator translator;
    const bool ok = translator.Decode(kind, &msg, data, static_cast<int>(size));
    Require(ok == (size >= Broker_MSG_Auth::kPayloadSize));
    if (!ok) continue;
    const auto& r = msg.Payload.AuthRequest;
    if (kind == AuthMsgTranslator::kAuthRequest) {
      Require(Terminated(r.UserName, sizeof(r.UserName)));
      Require(Terminated(r.Password, sizeof(r.Password)));
      Require(Terminated(r.PeerName, sizeof(r.PeerName)));
      Require(Terminated(r.PBCName, sizeof(r.PBCName)));
    }
    const std::vector<uint8_t> bytes = Encode(kind, msg);
    Broker_MSG_Auth again;
    Require(translator.Decode(kind, &again, bytes.data(), static_cast<int>(bytes.size())));
    Require(std::memcmp(msg.Payload.Bytes, again.Payload.Bytes,
                        Broker_MSG_Auth::kPayloadSize) == 0);
    Require(Encode(kind, again) == bytes);
  }
  return 0;
}
