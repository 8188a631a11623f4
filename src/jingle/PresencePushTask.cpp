/*
 * Turns incoming presence stanzas into Status values and emits them through SignalPresence. Start
 * registers a stanza extension that keeps a copy of the raw element, then the handler. For each
 * presence, handlePresence looks up that copy, or renders the stanza again when there is none, and
 * gives it to ReadStanza. ReadStanza drops errors and bad senders before ParsePresence fills in
 * the fields; a dropped stanza emits nothing.
 */
#include "jingle/PresencePushTask.h"

#include <gloox/clientbase.h>
#include <gloox/presence.h>
#include <gloox/stanzaextension.h>
#include <gloox/tag.h>

#include <cctype>
#include <cstdint>
#include <limits>
#include <memory>

#include "base/Logging.h"
#include "jingle/GlooxTags.h"

namespace qvjingle {
namespace {

// Well above gloox's own extension types, and apart from other extensions of
// this system.
constexpr int kRawPresenceExtension = gloox::ExtUser + 81;

// Keeps a copy of the whole presence element it was made for. It is never sent.
class RawPresence : public gloox::StanzaExtension {
 public:
  // The copy is deep, so it does not depend on the life of the element passed in. The prototype
  // registered by Start is made with null and holds nothing.
  explicit RawPresence(const gloox::Tag* element = nullptr)
      : StanzaExtension(kRawPresenceExtension), element_(element ? element->clone() : nullptr) {}

  // Borrowed: valid only as long as this extension.
  const gloox::Tag* element() const { return element_.get(); }

  // The filter matches the stanza itself.
  const std::string& filterString() const override {
    // Static because the function returns a reference, which must outlive the call.
    static const std::string filter = "/presence";
    return filter;
  }
  // gloox calls this on the registered prototype for a stanza that matches the filter, and
  // attaches the result to the presence.
  gloox::StanzaExtension* newInstance(const gloox::Tag* tag) const override {
    return new RawPresence(tag);
  }
  gloox::Tag* tag() const override { return nullptr; }
  // Goes through the constructor and so copies the element again; two extensions never own the
  // same one.
  gloox::StanzaExtension* clone() const override { return new RawPresence(element_.get()); }

 private:
  std::unique_ptr<gloox::Tag> element_;
};

bool IsTokenSeparator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

PresencePushTask::PresencePushTask(gloox::ClientBase* client) : client_(client) {}

PresencePushTask::~PresencePushTask() {
  QV_DCHECK_RUN_ON(&thread_checker_);
  // Undoes only what Start did. Without the removal the client would go on calling a destroyed
  // handler.
  if (started_) {
    client_->removePresenceHandler(this);
    client_->removeStanzaExtension(kRawPresenceExtension);
  }
}

void PresencePushTask::Start() {
  QV_DCHECK_RUN_ON(&thread_checker_);
  // A second call would register the handler and the extension twice.
  if (started_) return;
  started_ = true;
  // The client takes ownership of the prototype. It goes in before the handler, so that the first
  // presence handled already carries its raw copy.
  client_->registerStanzaExtension(new RawPresence());
  client_->registerPresenceHandler(this);
}

void PresencePushTask::handlePresence(const gloox::Presence& presence) {
  QV_DCHECK_RUN_ON(&thread_checker_);
  Status status;
  bool read = false;
  const auto* raw = presence.findExtension<RawPresence>(kRawPresenceExtension);
  if (raw != nullptr && raw->element() != nullptr) {
    read = ReadStanza(*raw->element(), &status);
  } else {
    // Without the raw copy, gloox's own rendering still has the capability element.
    std::unique_ptr<gloox::Tag> rendered(presence.tag());
    read = rendered != nullptr && ReadStanza(*rendered, &status);
  }
  if (read) SignalPresence.emit(status);
}

// On false the caller's status is untouched. On true it was first reset to defaults, so no field
// of an earlier stanza survives.
bool PresencePushTask::ReadStanza(const gloox::Tag& stanza, Status* status) {
  if (stanza.findAttribute("type") == "error") return false;
  const std::string& from = stanza.findAttribute("from");
  // Measured before the JID is built, so an overlong address is refused without being parsed. The
  // log gives its size, not its text.
  if (from.size() > kMaxJidBytes) {
    LOG(LS_WARNING) << "ReadStanza: dropped a presence from a JID of " << from.size() << " bytes";
    return false;
  }
  gloox::JID jid(from);
  if (!jid) {
    LOG(LS_WARNING) << "ReadStanza: dropped a presence without a valid sender";
    return false;
  }
  *status = Status();
  ParsePresence(jid, stanza, status);
  return true;
}

// Expects a freshly reset status: an element the stanza lacks leaves its field at the default.
void PresencePushTask::ParsePresence(const gloox::JID& from, const gloox::Tag& stanza,
                                     Status* status) {
  status->jid = from;
  if (stanza.findAttribute("type") == "unavailable") {
    status->available = false;
    // An unavailable presence carries just the sender and the flag; other children are ignored.
    return;
  }
  status->available = true;

  if (const gloox::Tag* text = stanza.findChild("status")) {
    status->status = CutText(text->cdata(), kMaxStatusBytes);
  }
  if (const gloox::Tag* priority = stanza.findChild("priority")) {
    // The result can be ignored, because text without a number leaves the default priority in
    // place.
    ReadDecimal(priority->cdata(), &status->priority);
  }
  // A missing show element means online, and so does a text not listed below.
  status->show = kShowOnline;
  if (const gloox::Tag* show = stanza.findChild("show")) {
    const std::string& text = show->cdata();
    if (text == "away") {
      status->show = kShowAway;
    } else if (text == "xa") {
      status->show = kShowXa;
    } else if (text == "dnd") {
      status->show = kShowDnd;
    } else if (text == "chat") {
      status->show = kShowChat;
    }
  }
  if (const gloox::Tag* caps = FindChildIn(stanza, "c", kNsCaps)) {
    status->knowCapabilities = true;
    status->capsNode = CutText(caps->findAttribute("node"), kMaxTextBytes);
    status->version = CutText(caps->findAttribute("ver"), kMaxTextBytes);
    // Starts from 0, so a missing or unreadable attribute gives feature 0.
    int32_t feature = 0;
    ReadDecimal(caps->findAttribute("feature"), &feature);
    status->feature = feature;
    const std::string& ext = caps->findAttribute("ext");
    status->voice = HasToken(ext, "voice-v1");
    status->video = HasToken(ext, "video-v1");
  }
  if (const gloox::Tag* delay = FindChildIn(stanza, "x", kNsDelay)) {
    status->sentTime = delay->findAttribute("stamp");
  }
  if (const gloox::Tag* nick = FindChildIn(stanza, "nick", kNsNick)) {
    status->nick = CutText(nick->cdata(), kMaxTextBytes);
  }
}

bool PresencePushTask::HasToken(const std::string& list, const std::string& token) {
  const size_t at = list.find(token);
  // find reports an empty token at position 0, so that case is refused explicitly.
  if (at == std::string::npos || token.empty()) return false;
  const size_t end = at + token.size();
  // The match must be bounded on both sides by a separator or an end of the list. In " qvuc-v1
  // video-v1" the token "video-v1" starts at 9, after a blank, and ends at 17, the list's size:
  // true. In "video-v12" the character after the match is '2': false.
  const bool startsWord = at == 0 || IsTokenSeparator(list[at - 1]);
  const bool endsWord = end == list.size() || IsTokenSeparator(list[end]);
  return startsWord && endsWord;
}

// Limits bytes, not characters, and may return fewer than max so that a UTF-8 character is not
// split.
std::string PresencePushTask::CutText(const std::string& text, size_t max) {
  if (text.size() <= max) return text;
  size_t length = max;
  // Back off to the start of the character that the cut would split (0xFE and
  // 0xFF never occur in UTF-8 and are dropped the same way).
  while (length > 0) {
    // This is the first byte that would be dropped; it exists because the text is longer than max.
    // If it is a continuation byte, the cut falls inside a character. With max 4 and the bytes 61
    // 62 63 C3 A9 64, index 4 holds A9, so the cut moves to index 3, where the lead byte C3 stops
    // it: "abc" remains.
    const auto byte = static_cast<unsigned char>(text[length]);
    if (!((byte >= 0x80 && byte <= 0xBF) || byte == 0xFE || byte == 0xFF)) break;
    --length;
  }
  return text.substr(0, length);
}

// Reads optional white space, a sign and digits, and ignores what follows: "12abc" gives 12.
// False, with the value untouched, when there is no digit, as for an empty text or a lone "-".
bool PresencePushTask::ReadDecimal(const std::string& text, int32_t* value) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
  // 64 bits are enough: growth stops once the value exceeds 2147483648, so it reaches at most
  // 21474836489.
  int64_t magnitude = 0;
  bool digits = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    digits = true;
    // Past 2^31 the value is clamped either way; stop growing.
    if (magnitude <= kMax + 1) magnitude = magnitude * 10 + (text[i] - '0');
  }
  if (!digits) return false;
  // The sign is applied before clamping, so "-2147483648" is kept exactly, while "3000000000"
  // becomes 2147483647.
  const int64_t signedValue = negative ? -magnitude : magnitude;
  *value = static_cast<int32_t>(signedValue > kMax ? kMax : (signedValue < kMin ? kMin : signedValue));
  return true;
}

}  // namespace qvjingle
