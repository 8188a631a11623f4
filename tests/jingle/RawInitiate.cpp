/*
 * Builds Jingle stanzas as XML text, sends them through a raw gloox client, and records the
 * initiates and terminates that such a client receives. ConnectRawClient comes first, since it
 * hooks the recorder to the client. The Raw... builders nest, candidate text inside content text,
 * and the result goes to one of the SendRaw... functions, which share one sender that parses the
 * text into a tag. Incoming stanzas reach handleIq, which stores them under a mutex and wakes the
 * test threads blocked in the WaitFor... methods.
 */
#include "RawInitiate.h"

#include <gloox/client.h>
#include <gloox/jinglesession.h>
#include <gloox/tag.h>

#include <memory>

#include "JingleTestUtil.h"
#include "jingle/ContentDescriptions.h"
#include "jingle/JingleWireContents.h"
#include "support/kit/KitTime.h"

namespace jingletest {

bool TerminateRecorder::handleIq(const gloox::IQ& iq) {
  const auto* jingle = iq.findExtension<gloox::Jingle::Session::Jingle>(gloox::ExtJingle);
  if (!jingle) return false;
  // The stanza is read into locals before the lock is taken, so the mutex covers just the changes
  // to the containers.
  std::string condition, text;
  qvjingle::ReadTerminateReason(*jingle, &condition, &text);
  const std::string element = jingle->embeddedTag() ? jingle->embeddedTag()->xml() : std::string();
  std::lock_guard<std::mutex> lock(mutex_);
  if (jingle->action() == gloox::Jingle::SessionInitiate) {
    // Both vectors grow under the same lock, so one index names the same initiate in each.
    initiates_.push_back(jingle->sid());
    initiate_elements_.push_back(element);
  } else if (jingle->action() == gloox::Jingle::SessionTerminate) {
    // With neither condition nor text the entry is "|", which a waiter can still tell from the ""
    // of a timeout. A second terminate for the same sid replaces the first.
    terminates_[jingle->sid()] = condition + "|" + text;
  }
  changed_.notify_all();
  return true;
}

std::string TerminateRecorder::WaitFor(const std::string& sid) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, std::chrono::milliseconds(qvtest::kLongWaitMs), [&] { return terminates_.count(sid) > 0; });
  // The count check keeps operator[] from inserting an empty entry after a timeout, which a later
  // wait would take for a received terminate.
  return terminates_.count(sid) ? terminates_[sid] : std::string();
}

std::string TerminateRecorder::WaitForInitiate(size_t index) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The index starts at 0, so index 1 needs two initiates. One that arrived before the call
  // satisfies the wait at once.
  changed_.wait_for(lock, std::chrono::milliseconds(qvtest::kLongWaitMs), [&] { return initiates_.size() > index; });
  return initiates_.size() > index ? initiates_[index] : std::string();
}

std::string TerminateRecorder::WaitForInitiateElement(size_t index) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, std::chrono::milliseconds(qvtest::kLongWaitMs),
                    [&] { return initiate_elements_.size() > index; });
  return initiate_elements_.size() > index ? initiate_elements_[index] : std::string();
}

bool ConnectRawClient(XmppTestClient* client, TerminateRecorder* terminates) {
  // The handler is registered only after a successful connect. gloox has to know the extension
  // type before it can parse it out of a stanza and pick handlers by it.
  return client->Connect() && client->WithClient([terminates](gloox::Client* c) {
    c->registerStanzaExtension(new qvjingle::ReceivedJingle());
    c->registerIqHandler(terminates, gloox::ExtJingle);
  });
}

std::string RawCandidate(int component, const std::string& ip) {
  return "<candidate component='" + std::to_string(component) + "' foundation='1' generation='0' id='c' ip='" + ip +
         "' network='0' port='20998' priority='2130706431' protocol='udp' type='host'/>";
}

std::string RawContent(const std::string& name, const std::string& media, const std::string& candidates,
                       const std::string& ufrag) {
  // Just the exact medium "control" selects the control namespace; an empty or unknown medium gets
  // the RTP one.
  const std::string ns = media == "control" ? qvjingle::kNsControl : qvjingle::kNsJingleRtp;
  const std::string media_attribute = media.empty() ? "" : " media='" + media + "'";
  return "<content creator='initiator' name='" + name + "' senders='both'><description xmlns='" + ns + "'" +
         media_attribute + "/><transport xmlns='urn:xmpp:jingle:transports:ice-udp:1' ufrag='" + ufrag +
         "' pwd='" + std::string(22, 'p') + "'>" + candidates + "</transport></content>";
}

namespace {

bool SendRawJingle(XmppTestClient* from, const std::string& to, const std::string& sid, const std::string& head,
                   const std::string& contents) {
  // The id joins sid and contents length: sid "s1" with 40 bytes of contents gives "s1-40". Two
  // stanzas of one sid with equally long contents therefore share an id.
  const std::string xml = "<iq type='set' to='" + to + "' id='" + sid + "-" + std::to_string(contents.size()) +
                          "'><jingle xmlns='urn:xmpp:jingle:1' sid='" + sid + "' " + head + ">" + contents +
                          "</jingle></iq>";
  std::unique_ptr<gloox::Tag> stanza = qvtest::ParseElement(xml);
  // Text that does not parse gives a null stanza and returns false before anything is sent.
  // Ownership of the tag is released to Send.
  return stanza && from->Send(stanza.release()) && from->Sync();
}

}  // namespace

bool SendRawInitiate(XmppTestClient* from, const std::string& initiator, const std::string& to,
                     const std::string& sid, const std::string& contents) {
  // The initiator is the caller's claim and may differ from the sender's own JID, while
  // SendRawAccept fills in the JID of its client.
  return SendRawJingle(from, to, sid, "action='session-initiate' initiator='" + initiator + "'", contents);
}

bool SendRawAccept(XmppTestClient* from, const std::string& to, const std::string& sid, const std::string& contents) {
  return SendRawJingle(from, to, sid, "action='session-accept' responder='" + from->Jid() + "'", contents);
}

bool SendRawTerminate(XmppTestClient* from, const std::string& to, const std::string& sid,
                      const std::string& condition) {
  // The condition becomes an element name: "success" gives <reason><success/></reason>.
  return SendRawJingle(from, to, sid, "action='session-terminate'", "<reason><" + condition + "/></reason>");
}

}  // namespace jingletest
