// Initiates written by hand and sent from a raw gloox client, as a hostile or
// foreign peer could, and the terminates that client receives.
#pragma once

#include <gloox/iqhandler.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/jingle/XmppTestClient.h"

namespace jingletest {

// The session-terminates a raw client receives: "condition|text" by sid.
class TerminateRecorder : public gloox::IqHandler {
 public:
  bool handleIq(const gloox::IQ& iq) override;
  void handleIqID(const gloox::IQ& /*iq*/, int /*context*/) override {}

  // The terminate of |sid|, or "" when none came within the bound.
  std::string WaitFor(const std::string& sid);
  // The sid of the |index|th initiate received, or "" when none came within the bound.
  std::string WaitForInitiate(size_t index);
  // The "jingle" element of the |index|th initiate as received, or "" when none came
  // within the bound.
  std::string WaitForInitiateElement(size_t index);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::string> terminates_;
  std::vector<std::string> initiates_;
  std::vector<std::string> initiate_elements_;
};

// Signs |client| on; |terminates| (outliving the client) records what it receives.
bool ConnectRawClient(XmppTestClient* client, TerminateRecorder* terminates);

// An ICE-UDP host candidate of port 20998 at |ip|.
std::string RawCandidate(int component = 1, const std::string& ip = "127.0.0.1");
// A content of |media| ("control" or an RTP medium; empty: no media attribute).
std::string RawContent(const std::string& name, const std::string& media, const std::string& candidates,
                       const std::string& ufrag = "abcd");
// One control content that our side takes.
inline std::string ValidRawContents() { return RawContent("control", "control", RawCandidate()); }

// Sends a session-initiate of |sid| claiming |initiator| from |from| to |to|.
bool SendRawInitiate(XmppTestClient* from, const std::string& initiator, const std::string& to,
                     const std::string& sid, const std::string& contents);
// Sends a session-accept of |sid| from |from| (the responder) to |to|.
bool SendRawAccept(XmppTestClient* from, const std::string& to, const std::string& sid, const std::string& contents);
// Sends a session-terminate of |sid| with reason |condition| from |from| to |to|.
bool SendRawTerminate(XmppTestClient* from, const std::string& to, const std::string& sid,
                      const std::string& condition);

}  // namespace jingletest
