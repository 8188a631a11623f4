// One XMPP presence as this system reads and writes it: the standard presence
// content plus, inside the entity-capabilities element, the sender's host name (as
// the capability version) and its supported-feature bits ("feature").
#pragma once

#include <cstdint>
#include <string>

#include <gloox/jid.h>

namespace qvjingle {

// Values of Status::show.
enum StatusShow : int32_t {
  kShowNone = 0,
  kShowOffline = 1,
  kShowXa = 2,
  kShowAway = 3,
  kShowDnd = 4,
  kShowOnline = 5,
  kShowChat = 6,
};

struct Status {
  gloox::JID jid;  // the sender
  int32_t priority = 0;
  int32_t show = kShowNone;
  std::string status;
  std::string nick;
  bool available = false;
  // The sender's QVFeatureID bits.
  int32_t feature = 0;
  bool knowCapabilities = false;
  bool voice = false;
  bool qvuc = false;
  bool video = false;
  bool camera = false;
  std::string capsNode;
  // The sender's host name.
  std::string version;
  // The delay stamp of a received presence.
  std::string sentTime;
};

// Namespaces of the presence children this system reads and writes.
inline constexpr char kNsClient[] = "jabber:client";
inline constexpr char kNsCaps[] = "http://jabber.org/protocol/caps";
inline constexpr char kNsNick[] = "http://jabber.org/protocol/nick";
inline constexpr char kNsDelay[] = "jabber:x:delay";

}  // namespace qvjingle
