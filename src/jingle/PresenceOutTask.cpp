/*
 * Builds a presence stanza from a Status and sends it on the client. Start must come before Send;
 * a Send that finds the client unconnected moves the task to the failed state, which nothing
 * leaves. BuildPresence is static and takes the time as an argument, so it depends on neither the
 * task's state nor its clock.
 */
#include "jingle/PresenceOutTask.h"

#include <gloox/clientbase.h>
#include <gloox/tag.h>

#include <string>

namespace qvjingle {
namespace {

const char* ShowText(int32_t show) {
  switch (show) {
    case kShowXa:
      return "xa";
    case kShowDnd:
      return "dnd";
    case kShowChat:
      return "chat";
    // Covers kShowAway and also any number without a case. BuildPresence does not ask for online
    // or offline, which would otherwise come out as away.
    default:
      return "away";
  }
}

// The blank belongs to the token that follows it, so without voice the list begins with one: video
// alone gives " video-v1".
std::string CapabilityList(const Status& status) {
  std::string list;
  if (status.voice) list += "voice-v1";
  if (status.qvuc) list += " qvuc-v1";
  if (status.video) list += " video-v1";
  if (status.camera) list += " camera-v1";
  return list;
}

std::string DelayStamp(std::time_t now) {
  std::tm utc{};
  // gmtime_r fills a local struct, where gmtime would share a static one between threads. Time 0
  // gives "19700101T00:00:00".
  gmtime_r(&now, &utc);
  char text[32] = {};
  std::strftime(text, sizeof(text), "%Y%m%dT%H:%M:%S", &utc);
  return text;
}

// gloox's addAttribute(name, value) skips empty values; the capability element
// carries its node even when it is empty.
void AddAttribute(gloox::Tag* tag, const std::string& name, const std::string& value) {
  tag->addAttribute(new gloox::Tag::Attribute(name, value));
}

}  // namespace

PresenceOutTask::PresenceOutTask(gloox::ClientBase* client, Clock clock)
    : client_(client), clock_(clock ? std::move(clock) : Clock([] { return std::time(nullptr); })) {}

void PresenceOutTask::Start() {
  QV_DCHECK_RUN_ON(&thread_checker_);
  // Only a fresh task starts; calling this after a failure does not revive it.
  if (state_ == State::kInit) state_ = State::kStarted;
}

int PresenceOutTask::Send(const Status& status) {
  QV_DCHECK_RUN_ON(&thread_checker_);
  if (state_ != State::kStarted) return kBadState;
  if (client_->state() != gloox::StateConnected) {
    state_ = State::kFailed;
    return kBadState;
  }
  // gloox takes ownership of the stanza and deletes it, so it must not be touched after this call.
  client_->send(BuildPresence(status, clock_()));
  return kSent;
}

gloox::Tag* PresenceOutTask::BuildPresence(const Status& status, std::time_t now) {
  auto* presence = new gloox::Tag("presence");
  presence->setXmlns(kNsClient);
  if (!status.available) {
    presence->addAttribute("type", "unavailable");
    return presence;
  }
  if (status.show != kShowOffline && status.show != kShowOnline) {
    // The constructor that takes a parent attaches the new element to it. The children thus belong
    // to the presence and are freed with it.
    new gloox::Tag(presence, "show", ShowText(status.show));
  }
  new gloox::Tag(presence, "status", status.status);
  if (!status.nick.empty()) {
    auto* nick = new gloox::Tag(presence, "nick", status.nick);
    nick->setXmlns(kNsNick);
  }
  new gloox::Tag(presence, "priority", std::to_string(status.priority));
  if (status.knowCapabilities) {
    auto* caps = new gloox::Tag(presence, "c");
    caps->setXmlns(kNsCaps);
    AddAttribute(caps, "node", status.capsNode);
    AddAttribute(caps, "ver", status.version);
    AddAttribute(caps, "feature", std::to_string(status.feature));
    AddAttribute(caps, "ext", CapabilityList(status));
  }
  auto* delay = new gloox::Tag(presence, "x");
  delay->setXmlns(kNsDelay);
  AddAttribute(delay, "stamp", DelayStamp(now));
  return presence;
}

}  // namespace qvjingle
