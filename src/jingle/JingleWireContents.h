// The contents of a Jingle session message as gloox carries them: each content
// with its description plugin and an ICE-UDP transport with the credentials and
// gathered candidates, and the reason of a session-terminate.
//
// What a peer sends is read with bounds: at most kMaxSessionContents contents,
// each with exactly one description and one ICE-UDP transport that
// CheckTransportInfo accepts, unique names.
//
// Threading: pure functions over values.
#pragma once

#include <gloox/jinglesession.h>

#include <memory>
#include <string>
#include <vector>

#include "jingle/SessionDescription.h"
#include "jingle/TransportInfo.h"

namespace qvjingle {

inline constexpr size_t kMaxSessionContents = 8;
// Longest reason text kept from a peer's terminate.
inline constexpr size_t kMaxReasonTextLength = 256;

struct WireContents {
  std::unique_ptr<SessionDescription> description;
  std::vector<TransportInfo> infos;
  // The type of the first content (its description's namespace).
  std::string first_type;
};

enum class WireReadResult {
  kOk,
  // A description did not parse: answered with failed-application.
  kBadDescription,
  // Anything else out of bounds or malformed: declined.
  kMalformed,
};

// The contents of |jingle|; *why says what was wrong.
WireReadResult ReadWireContents(const gloox::Jingle::Session::Jingle& jingle, WireContents* out,
                                std::string* why);

// The wire contents of |description|: each content that has a wire form, with the
// transport info of its name. Contents without one are left out and named in
// *skipped (WriteContent's error text and the name, one per line). The plugins
// belong to the caller (gloox takes them with the message).
gloox::Jingle::PluginList WriteWireContents(const SessionDescription& description,
                                            const std::vector<TransportInfo>& infos,
                                            std::vector<std::string>* skipped);

// gloox's reason for a Jingle reason name ("success", "decline"...); general-error
// for any other text.
gloox::Jingle::Session::Reason::Reasons ReasonFromName(const std::string& name);
bool IsReasonName(const std::string& name);

// The reason of a received session-terminate: the condition's name and the text
// (cut at kMaxReasonTextLength); both empty when there is none.
void ReadTerminateReason(const gloox::Jingle::Session::Jingle& jingle, std::string* name,
                         std::string* text);

// gloox's Jingle extension keeps a copy of its element that its destructor never
// frees: a leak per received "jingle" element, whoever handles it or none. This one
// frees the copy with the extension. Registered on a client in place of gloox's
// prototype (ClientBase::registerStanzaExtension replaces one of the same type), it
// covers every element the client parses: actions, error replies and elements that
// arrive when no session layer is left.
class ReceivedJingle : public gloox::Jingle::Session::Jingle {
 public:
  explicit ReceivedJingle(const gloox::Tag* element = nullptr) : Jingle(element) {}
  ~ReceivedJingle() override;
  ReceivedJingle(const ReceivedJingle&) = delete;
  ReceivedJingle& operator=(const ReceivedJingle&) = delete;
  gloox::StanzaExtension* newInstance(const gloox::Tag* element) const override {
    return new ReceivedJingle(element);
  }
};

using JingleElementPtr = std::unique_ptr<gloox::Jingle::Session::Jingle>;

// What gloox's session manager makes of a received "jingle" element with the
// prototypes GlooxSessionManager registers (content, ICE-UDP, description), for
// readers without a client (tests, fuzzing).
JingleElementPtr ReadJingleElement(const gloox::Tag& element);

}  // namespace qvjingle
