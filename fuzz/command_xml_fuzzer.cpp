// Parses arbitrary bytes as command XML and checks the translator's round trips:
// - whatever parses composes again (unless the message outgrows a packet) and
//   parses to the same command, map and credentials;
// - any text the composer accepts as a name, key or value reads back unchanged.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/Logging.h"
#include "FuzzSupport.h"
#include "wire/QVPacketHeader.h"
#include "wire/XMLCommandMsgTranslator.h"

namespace {

using fuzzsupport::Require;

// Floats travel with six significant digits; a value read from that text prints
// the same again unless it is subnormal, infinite or NaN.
bool SameValue(const QVObj& a, const QVObj& b) {
  if (a.GetType() != b.GetType()) return false;
  if (a.GetType() != OT_F32 && a.GetType() != OT_F64) return a == b;
  const std::string text = a.ToString();
  const double value = std::strtod(text.c_str(), nullptr);
  const int klass = a.GetType() == OT_F32 ? std::fpclassify(static_cast<float>(value))
                                          : std::fpclassify(value);
  if (klass != FP_NORMAL && klass != FP_ZERO) return true;
  return text == b.ToString();
}

bool SameMap(const Map& a, const Map& b) {
  if (a.size() != b.size()) return false;
  for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
    if (x->first != y->first || !SameValue(x->second, y->second)) return false;
  }
  return true;
}

// A text Expat handed over must be composable on its own (when short enough that
// no length limit applies): the composer and the parser agree on what XML carries.
void RequireComposable(XMLCommandMsgTranslator& translator, const std::string& text) {
  if (text.size() > 8000) return;
  Require(!translator.ComposeToString(0, text, Map(), false).empty());
  Require(!translator.ComposeToString(1, "n", Map{{text, QVObj(text)}}, false).empty());
}

void CheckParsedRoundTrip(XMLCommandMsgTranslator& translator, const uint8_t* data, size_t size) {
  int kind = -1;
  std::string name, user, password;
  Map values;
  bool wanted = false;
  const char* text = reinterpret_cast<const char*>(data);
  const int length = static_cast<int>(size);
  const bool parsed = translator.ParseWithKind(kind, text, length, name, values, wanted);
  Map authorised_values;
  bool authorised_wanted = false;
  std::string authorised_name;
  Require(translator.ParseAuthorized(0, text, length, authorised_name, authorised_values,
                                     authorised_wanted, user, password) == parsed);
  if (!parsed) return;
  Require(kind == 0 || kind == 1);
  Require(authorised_name == name && authorised_wanted == wanted);

  void* buffer = nullptr;
  const int composed =
      translator.ComposeAuthorized(kind, name, values, wanted, &buffer, user, password);
  if (composed < 0) {
    Require(buffer == nullptr);
    RequireComposable(translator, name);
    for (const auto& [key, value] : values) {
      RequireComposable(translator, key);
      if (value.GetType() == OT_STR) RequireComposable(translator, value.ToString());
    }
    return;
  }
  Require(static_cast<size_t>(composed) <= QVPacketHeader::kMaxPayloadLength);
  const std::string xml(static_cast<const char*>(buffer), static_cast<size_t>(composed));
  std::free(buffer);

  int kind2 = -1;
  std::string name2, user2, password2;
  Map values2;
  bool wanted2 = !wanted;
  Require(translator.ParseAuthorized(0, xml.data(), composed, name2, values2, wanted2, user2,
                                     password2));
  Require(translator.ParseWithKind(kind2, xml.data(), composed, name2, values2, wanted2));
  Require(name2 == name);
  // Only a command carries the flag and the credentials; an empty map leaves no
  // child to tell a return from a command.
  Require(wanted2 == (kind == 0 && wanted));
  Require(user2 == (kind == 0 ? user : std::string()));
  Require(password2 == (kind == 0 ? password : std::string()));
  Require(kind2 == (values.empty() ? 0 : kind));
  Require(SameMap(values, values2));
}

void CheckTextRoundTrip(XMLCommandMsgTranslator& translator, const uint8_t* data, size_t size) {
  // Texts end at a NUL, as the value type keeps them.
  const std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
  const Map values = {{text, QVObj(text)}, {"k", QVObj(text)}};
  void* buffer = nullptr;
  const int composed = translator.ComposeAuthorized(0, text, values, true, &buffer, text, text);
  if (composed < 0) return;
  const std::string xml(static_cast<const char*>(buffer), static_cast<size_t>(composed));
  std::free(buffer);
  std::string name, user, password;
  Map read;
  bool wanted = false;
  Require(translator.ParseAuthorized(0, xml.data(), composed, name, read, wanted, user,
                                     password));
  Require(name == text && user == text && password == text && wanted);
  Require(SameMap(read, values));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Refused composes log an error each; the fuzzer checks results, not lines.
  talk_base::LogMessage::SetLogToStderr(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  // One translator for the process, as the product has.
  static XMLCommandMsgTranslator translator;
  CheckParsedRoundTrip(translator, data, size);
  CheckTextRoundTrip(translator, data, size);
  return 0;
}
