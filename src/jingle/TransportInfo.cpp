/*
 * Checks a peer's ICE credentials first and then its candidates in order; the first broken rule
 * ends the check with its reason. On success *why keeps whatever it held before. An info without
 * candidates passes.
 */
#include "jingle/TransportInfo.h"

#include <arpa/inet.h>

namespace qvjingle {
namespace {

// The ice-char alphabet (RFC 8445): ALPHA / DIGIT / "+" / "/".
bool IsIceCredentialText(const std::string& text, size_t min_length) {
  if (text.size() < min_length || text.size() > kMaxIceCredentialLength) return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '+' || c == '/';
    if (!ok) return false;
  }
  return true;
}

// inet_pton takes numeric text only, so a host name fails here without a resolver lookup. The
// buffer has the size of the longer IPv6 form, and its bytes are discarded.
bool IsLiteralAddress(const std::string& text) {
  unsigned char buffer[sizeof(struct in6_addr)];
  return inet_pton(AF_INET, text.c_str(), buffer) == 1 || inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

bool IsCandidateType(const std::string& type) {
  return type == "host" || type == "srflx" || type == "prflx" || type == "relay";
}

}  // namespace

bool CheckTransportInfo(const TransportInfo& info, size_t components, std::string* why) {
  if (!IsIceCredentialText(info.ufrag, kMinIceUfragLength) || !IsIceCredentialText(info.pwd, kMinIcePwdLength)) {
    *why = "malformed ICE credentials";
    return false;
  }
  std::vector<size_t> counts(components, 0);
  for (const CandidateInfo& in : info.candidates) {
    // Keeps the index component - 1 below inside counts; testing the lower bound first means the
    // cast never sees a negative number.
    if (in.component < 1 || static_cast<size_t>(in.component) > components) {
      *why = "candidate of an unknown component";
      return false;
    }
    // Counted before the comparison: a component's 16th candidate passes, its 17th fails.
    if (++counts[in.component - 1] > kMaxCandidatesPerComponent) {
      *why = "too many candidates";
      return false;
    }
    if (in.protocol != "udp" || in.foundation.empty() || in.foundation.size() > kMaxFoundationLength ||
        !IsCandidateType(in.type) || in.port == 0 || !IsLiteralAddress(in.address)) {
      *why = "malformed candidate";
      return false;
    }
  }
  return true;
}

}  // namespace qvjingle
