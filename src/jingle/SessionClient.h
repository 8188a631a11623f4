// What the session manager tells the client registered for a content type about
// the sessions of that type (libjingle's session client).
//
// Threading: called on the signalling thread.
#pragma once

namespace qvjingle {

class BaseSession;

class SessionClient {
 public:
  virtual ~SessionClient() = default;
  // A session was made: by CreateSession (|received| false) or for a received
  // initiate (true; its state 2 follows once its transport has gathered).
  virtual void OnSessionCreate(BaseSession* session, bool received) = 0;
  // |session| is about to be deleted.
  virtual void OnSessionDestroy(BaseSession* session) = 0;
};

}  // namespace qvjingle
