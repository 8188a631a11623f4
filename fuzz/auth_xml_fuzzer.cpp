// Feeds arbitrary bytes to the XML authentication decoder. What it accepts is
// composed as a request and as a response; a composed text must read back and
// settle: composing what was read gives the same text again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/Logging.h"
#include "FuzzSupport.h"
#include "wire/XMLAuthMsgTranslator.h"

namespace {

using fuzzsupport::Require;
using fuzzsupport::Terminated;

// The request's texts end within their fields.
void RequireTerminatedTexts(const Broker_MSG_Auth& msg) {
  const auto& r = msg.Payload.AuthRequest;
  Require(Terminated(r.UserName, sizeof(r.UserName)));
  Require(Terminated(r.Password, sizeof(r.Password)));
  Require(Terminated(r.PeerName, sizeof(r.PeerName)));
  Require(Terminated(r.PBCName, sizeof(r.PBCName)));
}

// False when the encoder refuses the record (a text it cannot carry).
bool TryEncode(int kind, const Broker_MSG_Auth& msg, std::string* text) {
  XMLAuthMsgTranslator translator;
  return fuzzsupport::TakeComposedText(
      [&](void** body) { return translator.Encode(kind, &msg, body, nullptr); }, text);
}

std::string Encode(int kind, const Broker_MSG_Auth& msg) {
  std::string text;
  Require(TryEncode(kind, msg, &text));
  return text;
}

// Reads a body that Encode(kind, ...) composed.
Broker_MSG_Auth Decode(int kind, const std::string& text) {
  Broker_MSG_Auth msg;
  XMLAuthMsgTranslator translator;
  Require(translator.Decode(kind, &msg, text.data(), static_cast<int>(text.size())));
  if (kind == AuthMsgTranslator::kAuthRequest) RequireTerminatedTexts(msg);
  return msg;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  talk_base::LogMessage::SetLogToStderr(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x10000) return 0;
  Broker_MSG_Auth msg;
  XMLAuthMsgTranslator translator;
  const bool ok = translator.Decode(0, &msg, data, static_cast<int>(size));
  if (!ok) return 0;
  for (int kind : {AuthMsgTranslator::kAuthRequest, AuthMsgTranslator::kAuthResponse}) {
    // A document holding both a request and a response leaves response numbers in
    // the request's texts, which the encoder may refuse; a body it composed itself
    // must read back. One pass may still change a text (a tab comes back as a
    // blank); the next must not.
    std::string text;
    if (!TryEncode(kind, msg, &text)) continue;
    const std::string settled = Encode(kind, Decode(kind, text));
    Require(Encode(kind, Decode(kind, settled)) == settled);
  }
  return 0;
}
