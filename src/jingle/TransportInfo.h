// The ICE credentials and candidates of one content, as the signalling layer carries
// them in an offer or answer (no trickle: every candidate is known before it
// leaves).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvjingle {

struct CandidateInfo {
  int component = 0;  // 1, 2, ... in the content's component order
  std::string foundation;
  uint32_t priority = 0;
  std::string address;  // literal IP address
  uint16_t port = 0;
  std::string type;  // "host", "srflx", "prflx" or "relay"
  std::string protocol = "udp";
};

struct TransportInfo {
  std::string content;
  std::string ufrag;
  std::string pwd;
  std::vector<CandidateInfo> candidates;
};

// Bounds on what a peer may send (RFC 8445 credentials; candidates per component).
inline constexpr size_t kMinIceUfragLength = 4;
inline constexpr size_t kMinIcePwdLength = 22;
inline constexpr size_t kMaxIceCredentialLength = 256;
inline constexpr size_t kMaxCandidatesPerComponent = 16;
inline constexpr size_t kMaxFoundationLength = 32;

// Whether a peer's |info| may be applied to a content of |components| components:
// ice-char credentials of RFC 8445's lengths, at most kMaxCandidatesPerComponent
// UDP candidates per known component, each with a foundation, a known type, a
// literal IP address and a port. False with the reason in *why.
bool CheckTransportInfo(const TransportInfo& info, size_t components, std::string* why);

}  // namespace qvjingle
