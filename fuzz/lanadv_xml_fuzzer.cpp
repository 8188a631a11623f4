// Feeds arbitrary bytes to the LAN advertisement XML decoder. What it accepts is
// composed as a challenge and as a response; a composed text must read back and
// settle: composing what was read gives the same text again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/Logging.h"
#include "FuzzSupport.h"
#include "wire/XMLLanAdvMsgTranslator.h"

namespace {

using fuzzsupport::Require;
using fuzzsupport::Terminated;

// The texts of the form that |kind| wrote end within their fields.
void RequireTerminatedTexts(int kind, const LanAdv_Message& msg) {
  if (kind == XMLLanAdvMsgTranslator::kLanAdvChallenge) {
    Require(Terminated(msg.Challenge.PeerName, sizeof(msg.Challenge.PeerName)));
    Require(Terminated(msg.Challenge.UserName, sizeof(msg.Challenge.UserName)));
    Require(Terminated(msg.Challenge.Password, sizeof(msg.Challenge.Password)));
  } else {
    Require(Terminated(msg.Response.PeerName, sizeof(msg.Response.PeerName)));
  }
}

// False when the encoder refuses the record (a text it cannot carry).
bool TryEncode(int kind, const LanAdv_Message& msg, std::string* text) {
  XMLLanAdvMsgTranslator translator;
  return fuzzsupport::TakeComposedText(
      [&](void** body) { return translator.Encode(kind, &msg, body); }, text);
}

std::string Encode(int kind, const LanAdv_Message& msg) {
  std::string text;
  Require(TryEncode(kind, msg, &text));
  return text;
}

// Reads a body that Encode(kind, ...) composed.
LanAdv_Message Decode(int kind, const std::string& text) {
  LanAdv_Message msg;
  XMLLanAdvMsgTranslator translator;
  Require(translator.Decode(kind, &msg, text.data(), static_cast<int>(text.size())));
  RequireTerminatedTexts(kind, msg);
  return msg;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  talk_base::LogMessage::SetLogToStderr(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x10000) return 0;
  LanAdv_Message msg;
  XMLLanAdvMsgTranslator translator;
  const bool ok = translator.Decode(0, &msg, data, static_cast<int>(size));
  if (!ok) return 0;
  for (int kind : {XMLLanAdvMsgTranslator::kLanAdvChallenge,
                   XMLLanAdvMsgTranslator::kLanAdvResponse}) {
    // The two forms overlap: a document holding both may leave a text the
    // encoder refuses; a body it composed itself must read back. One pass may
    // still change a text (a tab comes back as a blank); the next must not.
    std::string text;
    if (!TryEncode(kind, msg, &text)) continue;
    const std::string settled = Encode(kind, Decode(kind, text));
    Require(Encode(kind, Decode(kind, settled)) == settled);
  }
  return 0;
}
