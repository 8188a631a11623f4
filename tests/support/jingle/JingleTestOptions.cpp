/*
 * Builds the options in two layers: one overload sets the network limits and timeouts, the other
 * starts from its result and adds the given XMPP login.
 */
#include "support/jingle/JingleTestOptions.h"

namespace qvtest {

QVJingleDomainOptions JingleTestOptions() {
  QVJingleDomainOptions options;
  options.localAddresses = {"127.0.0.1"};
  options.minPort = kJingleTestMinPort;
  options.maxPort = kJingleTestMaxPort;
  // Emptied explicitly, so the result does not depend on what the options type starts with.
  options.stunServers.clear();
  options.turnServers.clear();
  options.upnp = false;
  options.iceTcp = false;
  options.defaultReadTimeoutMs = 3000;
  options.defaultWriteTimeoutMs = 3000;
  // Relay ports the system gives: tests never meet each other on fixed ports.
  options.soundSendRelayPort = 0;
  options.soundReceiveRelayPort = 0;
  options.videoSendRelayPort = 0;
  options.videoReceiveRelayPort = 0;
  return options;
}

QVJingleDomainOptions JingleTestOptions(const QVJingleXmppOptions& xmpp) {
  QVJingleDomainOptions options = JingleTestOptions();
  options.xmpp = xmpp;
  return options;
}

}  // namespace qvtest
