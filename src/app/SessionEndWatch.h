// Tells a road that turned the GUI loop (a waited command, a modal alert, a queued
// alert) whether the session it began in ended meanwhile: then it shows no panel,
// no alert and no answer, since the session's end has its own alert.
//
// Threading: the GUI thread; the server outlives the watch (its user holds it).
#pragma once

#include <cstdint>

#include "app/OVCServer.h"
#include "base/Logging.h"

class SessionEndWatch {
 public:
  explicit SessionEndWatch(const OVCServer& server) : m_Server(&server), m_Ends(server.SessionEnds()) {}

  bool Ended() const { return m_Server->SessionEnds() != m_Ends; }
  // The same, logging that |what| is dropped when the session ended.
  bool EndedFor(const char* what) const {
    if (!Ended()) return false;
    LOG(LS_INFO) << what << ": the session ended meanwhile; nothing is shown";
    return true;
  }

 private:
  const OVCServer* m_Server;
  uint64_t m_Ends;
};
