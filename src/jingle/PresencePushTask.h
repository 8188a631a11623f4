// Receives the presence of others on the Jingle domain's XMPP client and turns each
// stanza into a Status (SignalPresence).
//
// gloox's Presence keeps only what it knows of a stanza (the capability element's
// "feature" is lost), so the task registers a stanza extension of its own that
// keeps a copy of every raw presence element, and reads that.
//
// Presence read (children are the first of their name; see ParsePresence):
//
//   <presence from='jid' type='unavailable|error'>  error: dropped; unavailable:
//                                                   only the sender is read
//     <status>text</status>                         cut to 300 bytes
//     <priority>n</priority>                        decimal, kept only when read
//     <show>away|xa|dnd|chat</show>                 missing or other text: online
//     <c xmlns='.../caps' node='' ver='host' feature='n' ext='tokens'/>
//     <x xmlns='jabber:x:delay' stamp='...'/>
//     <nick xmlns='.../nick'>nick</nick>
//   </presence>
//
// Threading: the task is made, started, used and destroyed on the thread that runs
// its client; SignalPresence is emitted there.
#pragma once

#include <gloox/presencehandler.h>

#include <cstddef>
#include <string>

#include "base/Sigslot.h"
#include "base/ThreadChecker.h"
#include "jingle/Status.h"

namespace gloox {
class ClientBase;
class Tag;
}  // namespace gloox

namespace qvjingle {

class PresencePushTask : public gloox::PresenceHandler {
 public:
  // The longest status text kept, and the longest nick, caps node and version.
  static constexpr size_t kMaxStatusBytes = 300;
  static constexpr size_t kMaxTextBytes = 255;
  // The longest JID there can be (three parts of 1023 bytes and two separators);
  // a presence from a longer one is dropped.
  static constexpr size_t kMaxJidBytes = 3071;

  // |client| is not owned and outlives the task.
  explicit PresencePushTask(gloox::ClientBase* client);
  // Leaves the client's presence handlers.
  ~PresencePushTask() override;
  PresencePushTask(const PresencePushTask&) = delete;
  PresencePushTask& operator=(const PresencePushTask&) = delete;

  // Joins the client's presence handlers (once).
  void Start();

  // gloox::PresenceHandler.
  void handlePresence(const gloox::Presence& presence) override;

  // The status of one presence stanza (its "from" attribute as the sender); false
  // when it is dropped: of type "error", or from a JID longer than kMaxJidBytes or
  // not valid.
  static bool ReadStanza(const gloox::Tag& stanza, Status* status);
  // Fills |status| from |stanza| (see the layout above); |from| becomes its jid.
  static void ParsePresence(const gloox::JID& from, const gloox::Tag& stanza, Status* status);
  // Whether |token| occurs in |list| as a word: its first occurrence counts when
  // blank, tab, line feed, carriage return or the list's ends surround it.
  static bool HasToken(const std::string& list, const std::string& token);
  // |text| cut to at most |max| bytes, never inside a UTF-8 sequence.
  static std::string CutText(const std::string& text, size_t max);
  // A decimal number as strtol reads it (leading white space, a sign, digits),
  // clamped to 32 bits; false, leaving *value alone, when no digit was read.
  static bool ReadDecimal(const std::string& text, int32_t* value);

  sigslot::signal1<const Status&> SignalPresence;

 private:
  gloox::ClientBase* const client_;
  bool started_ = false;
  talk_base::ThreadChecker thread_checker_;
};

}  // namespace qvjingle
