// The XMPP settings of the Jingle domain: where the service is, whom to trust, and
// the bounds of the log-in, the keep-alive and the log-out. Tests pass their own;
// the factory's domain uses the defaults.
#pragma once

#include <string>
#include <vector>

struct QVJingleXmppOptions {
  // The TCP endpoint of the XMPP service. An empty host means the domain part of the
  // account's JID. The certificate is always checked against the JID's domain,
  // whatever host is reached.
  std::string serverHost;
  int serverPort = 5222;
  // PEM files of the certificate authorities to trust; empty means the system's
  // bundle. There is no way to turn verification off.
  std::vector<std::string> caFiles;
  // From Login until the stream is open (TCP connect, TLS, authentication, binding);
  // a log-in that takes longer fails with a network time-out.
  int loginDeadlineMs = 30000;
  // An XMPP ping to the server after this long without one; its reply must come
  // within the reply bound, else the session ends with a network time-out.
  int keepAliveIntervalMs = 60000;
  int keepAliveReplyMs = 10000;
  // How Logout waits for a log-in thread that has not reached its loop yet.
  int logoutWaitSteps = 5;
  int logoutWaitStepMs = 500;
  // How long Logout waits for the signalling thread to end.
  int signallingJoinMs = 10000;
};
