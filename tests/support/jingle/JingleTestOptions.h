// Options for Jingle tests: loopback only (127.0.0.1), a fixed UDP port range outside
// the system's ephemeral range, no STUN or TURN, UPnP and ICE-TCP off, short bounds,
// relay ports that the system gives.
#pragma once

#include "jingle/QVJingleDomainOptions.h"

namespace qvtest {

inline constexpr uint16_t kJingleTestMinPort = 20000;
inline constexpr uint16_t kJingleTestMaxPort = 20999;

QVJingleDomainOptions JingleTestOptions();
// The same, logging in as |xmpp| says.
QVJingleDomainOptions JingleTestOptions(const QVJingleXmppOptions& xmpp);

}  // namespace qvtest
