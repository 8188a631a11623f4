/*
 * Translates between gloox's Jingle plugins and the program's own descriptions and transport
 * infos, in both directions. Reading walks the content plugins in order and stops at the first
 * fault, with a result code and a text; the values of each transport are copied first and then
 * judged together by CheckTransportInfo. Writing pairs each content with the info of the same name
 * and skips what cannot be paired or written. Termination reasons pass through a name table whose
 * positions double as gloox's enumeration values. No state is kept between calls.
 */
#include "jingle/JingleWireContents.h"

#include <gloox/jinglecontent.h>
#include <gloox/jingleiceudp.h>
#include <gloox/tag.h>

#include <cstring>
#include <set>

#include "jingle/DescriptionPlugin.h"
#include "jingle/MediaContentDescription.h"

namespace qvjingle {
namespace {

using gloox::Jingle::ICEUDP;
using Reasons = gloox::Jingle::Session::Reason::Reasons;

// gloox's reason names, in the order of its enumeration.
constexpr const char* kReasonNames[] = {
    "alternative-session", "busy", "cancel", "connectivity-error", "decline", "expired",
    "failed-application", "failed-transport", "general-error", "gone", "incompatible-parameters",
    "media-error", "security-error", "success", "timeout", "unsupported-applications",
    "unsupported-transports"};

// The position in this table is the value of ICEUDP::Type, in both directions, so the order must
// stay that of gloox's enumeration.
constexpr const char* kWireCandidateTypes[] = {"host", "prflx", "relay", "srflx"};

// A name outside the table goes out as "host".
ICEUDP::Type WireCandidateType(const std::string& name) {
  for (size_t i = 0; i < std::size(kWireCandidateTypes); ++i) {
    if (name == kWireCandidateTypes[i]) return static_cast<ICEUDP::Type>(i);
  }
  return ICEUDP::Host;
}

// gloox stores an unknown type name as a value past its enumeration: read as an
// integer, never as the enumeration.
std::string WireCandidateTypeName(const ICEUDP::Type& type) {
  int value = -1;
  static_assert(sizeof(value) == sizeof(type));
  std::memcpy(&value, &type, sizeof(value));
  if (value < 0 || static_cast<size_t>(value) >= std::size(kWireCandidateTypes)) return std::string();
  return kWireCandidateTypes[value];
}

// A decimal number in [1, max], or 0.
long ReadBoundedNumber(const std::string& text, long max) {
  // Zero doubles as "not a number". The length limit counts leading zeros too: "00000000001" has
  // eleven characters and reads as 0.
  if (text.empty() || text.size() > 10) return 0;
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  return value <= max ? value : 0;
}

// Fills *info as it goes, so after a false return it may hold credentials and some candidates that
// must not be used.
bool ReadTransport(const ICEUDP& transport, const std::string& content, size_t components,
                   TransportInfo* info, std::string* why) {
  info->content = content;
  info->ufrag = transport.ufrag();
  info->pwd = transport.pwd();
  // Bounded before anything is copied per candidate.
  if (transport.candidates().size() > components * kMaxCandidatesPerComponent) {
    *why = "too many candidates";
    return false;
  }
  for (const ICEUDP::Candidate& in : transport.candidates()) {
    CandidateInfo out;
    // "2" gives 2, while "256" and "1a" give 0; nothing is refused here, the verdict is left to
    // CheckTransportInfo at the end.
    out.component = static_cast<int>(ReadBoundedNumber(in.component, 255));
    out.foundation = in.foundation;
    // Undoes the signed form used on the wire: -1 becomes 4294967295 again.
    out.priority = static_cast<uint32_t>(in.priority);
    out.address = in.ip;
    // Checked before narrowing: 70000 becomes 0, where a bare cast would turn it into the
    // valid-looking port 4464.
    out.port = (in.port > 0 && in.port <= 65535) ? static_cast<uint16_t>(in.port) : 0;
    out.type = WireCandidateTypeName(in.type);
    out.protocol = in.protocol;
    info->candidates.push_back(std::move(out));
  }
  return CheckTransportInfo(*info, components, why);
}

}  // namespace

// The contents are added to *out one by one, so after any result but kOk it may hold those that
// came before the fault. Callers should use it only on kOk.
WireReadResult ReadWireContents(const gloox::Jingle::Session::Jingle& jingle, WireContents* out,
                                std::string* why) {
  out->description = std::make_unique<SessionDescription>();
  out->infos.clear();
  out->first_type.clear();
  size_t count = 0;
  std::set<std::string> names;
  for (const gloox::Jingle::Plugin* plugin : jingle.plugins()) {
    if (plugin->pluginType() != gloox::Jingle::PluginContent) continue;
    // Only content plugins count, and the count rises before the test: the eighth content passes,
    // the ninth ends the reading.
    if (++count > kMaxSessionContents) {
      *why = "too many contents";
      return WireReadResult::kMalformed;
    }
    const auto* content = static_cast<const gloox::Jingle::Content*>(plugin);
    const std::string& name = content->name();
    // The insert fails on a repeated name. Names must be unique because infos are matched to
    // contents by name alone.
    if (name.empty() || !names.insert(name).second) {
      *why = "a content without a name or with a repeated name";
      return WireReadResult::kMalformed;
    }
    const DescriptionPlugin* description = nullptr;
    const ICEUDP* transport = nullptr;
    for (const gloox::Jingle::Plugin* child : content->plugins()) {
      // The plugin type is what makes the static_cast below valid. Children of other types are
      // ignored.
      if (child->pluginType() == kDescriptionPluginType) {
        if (description) {
          *why = "content \"" + name + "\" has two descriptions";
          return WireReadResult::kMalformed;
        }
        description = static_cast<const DescriptionPlugin*>(child);
      } else if (child->pluginType() == gloox::Jingle::PluginICEUDP) {
        if (transport) {
          *why = "content \"" + name + "\" has two transports";
          return WireReadResult::kMalformed;
        }
        transport = static_cast<const ICEUDP*>(child);
      }
    }
    if (!description) {
      *why = "content \"" + name + "\" has no description";
      return WireReadResult::kMalformed;
    }
    // The plugin exists but its element did not parse. This is tested before the missing
    // transport, so a content with both faults reports kBadDescription.
    if (!description->description()) {
      *why = description->error();
      return WireReadResult::kBadDescription;
    }
    if (!transport) {
      *why = "content \"" + name + "\" has no ICE-UDP transport";
      return WireReadResult::kMalformed;
    }
    const ContentTransport wire = description->description()->GetTransport();
    // A reliable content runs over a single component whatever its list says; others get one per
    // listed component. The number also scales the candidate limit: two components allow twice
    // kMaxCandidatesPerComponent.
    const size_t components = wire.reliable ? 1 : wire.components.size();
    TransportInfo info;
    std::string transport_why;
    if (!ReadTransport(*transport, name, components, &info, &transport_why)) {
      *why = transport_why + " in content \"" + name + "\"";
      return WireReadResult::kMalformed;
    }
    if (out->first_type.empty()) out->first_type = description->content_type();
    // Copied because the plugin, and the description in it, stay with the received message.
    out->description->AddContent(name, description->content_type(), description->description()->Copy());
    out->infos.push_back(std::move(info));
  }
  if (count == 0) {
    *why = "no content";
    return WireReadResult::kMalformed;
  }
  return WireReadResult::kOk;
}

gloox::Jingle::PluginList WriteWireContents(const SessionDescription& description,
                                            const std::vector<TransportInfo>& infos,
                                            std::vector<std::string>* skipped) {
  gloox::Jingle::PluginList contents;
  for (const ContentInfo& content : description.contents()) {
    std::string error;
    DescriptionPlugin* plugin =
        content.description ? DescriptionPlugin::ForWriting(content.description.get(), &error) : nullptr;
    const TransportInfo* info = nullptr;
    for (const TransportInfo& i : infos) {
      // There is no early exit, so the last info with a matching name wins.
      if (i.content == content.name) info = &i;
    }
    if (!plugin || !info) {
      // The plugin may have been made although the transport info is missing; no list owns it yet,
      // so it is freed here. Deleting null is harmless.
      delete plugin;
      skipped->push_back((error.empty() ? std::string("no transport: ") : error) + content.name);
      continue;
    }
    ICEUDP::CandidateList candidates;
    // Candidate ids restart in each content: c1, c2 and so on.
    int id = 0;
    for (const CandidateInfo& in : info->candidates) {
      ICEUDP::Candidate c;
      c.component = std::to_string(in.component);
      c.foundation = in.foundation;
      c.generation = "0";
      c.id = "c" + std::to_string(++id);
      c.ip = in.address;
      c.network = "0";
      c.port = in.port;
      // The wire carries it as gloox's int; read back with the same wrap.
      c.priority = static_cast<int>(in.priority);
      c.protocol = in.protocol;
      c.rel_port = 0;
      c.type = WireCandidateType(in.type);
      candidates.push_back(std::move(c));
    }
    gloox::Jingle::PluginList parts;
    parts.push_back(plugin);
    // The password comes before the user fragment. Both are strings, so swapping them would still
    // compile.
    parts.push_back(new ICEUDP(info->pwd, info->ufrag, candidates));
    // The content takes over the plugins in its list, so from here on deleting the content frees
    // them too.
    contents.push_back(new gloox::Jingle::Content(content.name, parts));
  }
  return contents;
}

bool IsReasonName(const std::string& name) {
  for (const char* known : kReasonNames) {
    if (name == known) return true;
  }
  return false;
}

// The index found is the enumeration value: "cancel" stands at index 2 and becomes the reason with
// value 2. Unknown names merge into GeneralError, so a caller that must tell them apart asks
// IsReasonName first.
Reasons ReasonFromName(const std::string& name) {
  for (size_t i = 0; i < std::size(kReasonNames); ++i) {
    if (name == kReasonNames[i]) return static_cast<Reasons>(i);
  }
  return gloox::Jingle::Session::Reason::GeneralError;
}

// Read from the element: gloox's own reader leaves the reason unset when the
// element names none.
void ReadTerminateReason(const gloox::Jingle::Session::Jingle& jingle, std::string* name,
                         std::string* text) {
  name->clear();
  text->clear();
  const gloox::Tag* element = jingle.embeddedTag();
  const gloox::Tag* reason = element ? element->findChild("reason") : nullptr;
  if (!reason) return;
  // The first known condition is kept and unknown elements are passed over, whereas a later text
  // element replaces an earlier one.
  for (const gloox::Tag* child : reason->children()) {
    if (child->name() == "text") {
      *text = child->cdata().substr(0, kMaxReasonTextLength);
    } else if (name->empty() && IsReasonName(child->name())) {
      *name = child->name();
    }
  }
}

// Runs before the base destructor and relies on that one leaving the copy alone; a gloox that
// freed it itself would make this a double delete.
ReceivedJingle::~ReceivedJingle() { delete embeddedTag(); }

JingleElementPtr ReadJingleElement(const gloox::Tag& element) {
  JingleElementPtr jingle(new ReceivedJingle(&element));
  const DescriptionPlugin description_prototype;
  const ICEUDP transport_prototype;
  for (const gloox::Tag* child : element.children()) {
    if (child->name() != "content") continue;
    // Without a plugin factory the content does not build its children, so the loop below adds
    // them from the two prototypes.
    auto* content = new gloox::Jingle::Content(child, nullptr);
    for (const gloox::Tag* part : child->children()) {
      if (part->name() == "description") content->addPlugin(description_prototype.newInstance(part));
      // A description is taken in any namespace, but a transport only in the ICE-UDP one. Another
      // transport is dropped here, and ReadWireContents then reports the content as having none.
      if (part->name() == "transport" && part->xmlns() == gloox::XMLNS_JINGLE_ICE_UDP) {
        content->addPlugin(transport_prototype.newInstance(part));
      }
    }
    jingle->addPlugin(content);
  }
  return jingle;
}

}  // namespace qvjingle
