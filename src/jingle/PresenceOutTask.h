// Sends the local player's presence on the Jingle domain's XMPP client.
//
// Presence stanza written for a status:
//
//   <presence xmlns='jabber:client'>           type='unavailable' and nothing else
//                                              when the status is not available
//     <show>xa|dnd|chat|away</show>            only for a show other than 1 and 5
//     <status>text</status>                    always (empty text: empty element)
//     <nick xmlns='.../nick'>nick</nick>       only for a nick
//     <priority>n</priority>
//     <c xmlns='.../caps' node='' ver='host' feature='n' ext='voice-v1 video-v1'/>
//                                              only when capabilities are known
//     <x xmlns='jabber:x:delay' stamp='%Y%m%dT%H:%M:%S'/>   UTC
//   </presence>
//
// The capability list joins "voice-v1", " qvuc-v1", " video-v1" and " camera-v1"
// for the flags set, in that order; each token after the first keeps its blank.
//
// Threading: the task is made, started and used on the thread that runs its client
// (the domain's signalling thread).
#pragma once

#include <ctime>
#include <functional>

#include "base/ThreadChecker.h"
#include "jingle/Status.h"

namespace gloox {
class ClientBase;
class Tag;
}  // namespace gloox

namespace qvjingle {

class PresenceOutTask {
 public:
  // Results of Send.
  enum Result : int {
    kSent = 0,
    kBadState = 2,
  };
  using Clock = std::function<std::time_t()>;

  // |client| is not owned and outlives the task. |clock| stamps the delay element;
  // null means the system clock.
  explicit PresenceOutTask(gloox::ClientBase* client, Clock clock = nullptr);

  void Start();
  // Sends the status's presence at once: kSent. kBadState, sending nothing, before
  // Start and once a send has failed (the client's stream was not open); the task
  // then stays failed.
  int Send(const Status& status);

  // The stanza for |status| stamped with |now|; owned by the caller.
  static gloox::Tag* BuildPresence(const Status& status, std::time_t now);

 private:
  enum class State { kInit, kStarted, kFailed };

  gloox::ClientBase* const client_;
  const Clock clock_;
  State state_ = State::kInit;
  talk_base::ThreadChecker thread_checker_;
};

}  // namespace qvjingle
