// Settings of a Jingle domain and of everything it builds (ICE transport, data
// channels), given to constructors. The factory's domain takes these defaults; tests
// set loopback addresses, a port range and short bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "jingle/QVJingleXmppOptions.h"

struct QVJingleIceServer {
  std::string host;  // literal IPv4 or IPv6 address
  uint16_t port = 0;
  // TURN only. Never logged.
  std::string username;
  std::string password;
};

struct QVJingleDomainOptions {
  // Addresses the ICE agents gather host candidates on; empty: every up interface.
  std::vector<std::string> localAddresses;
  // UDP ports of the ICE components; 0 and 0: any port the system gives.
  uint16_t minPort = 0;
  uint16_t maxPort = 0;
  // Server-reflexive and relayed candidates; none by default. Only the first STUN
  // server is used (one per agent).
  std::vector<QVJingleIceServer> stunServers;
  std::vector<QVJingleIceServer> turnServers;
  bool upnp = false;
  bool iceTcp = false;

  // Bytes a data channel queues for sending before writers wait for room.
  size_t sendQueueBytes = 1024 * 1024;
  // Received bytes a data channel holds for its reader.
  size_t receiveBufferBytes = 256 * 1024;
  // Largest payload a remote-video frame may announce.
  size_t rvideoFrameMax = 1024 * 1024;
  // What a transfer with the time-out (0, 0) waits when SetTimeout gave none.
  int defaultReadTimeoutMs = 10000;
  int defaultWriteTimeoutMs = 10000;

  // Local UDP relay ports of the sound and video channels, always on 127.0.0.1: the
  // sending side's relay socket (send ports) and the receiving side's oRTP session
  // (receive ports). RTCP would be port + 1, but it is off and nothing binds there.
  // 0: a port the system gives.
  uint16_t soundSendRelayPort = 3000;
  uint16_t soundReceiveRelayPort = 2000;
  uint16_t videoSendRelayPort = 3500;
  uint16_t videoReceiveRelayPort = 2500;
  // What a video frame read with the time-out (0, 0) waits when SetTimeout gave none.
  int videoFrameWaitMs = 1000;
  // One wait of a receiving oRTP session for its scheduler; stop flags and read
  // deadlines are checked between steps.
  int rtpSelectStepMs = 20;

  // How long a session initiate or accept waits for its candidates before the
  // session is terminated.
  int sessionGatherTimeoutMs = 10000;
  // How long ending a media session waits for its stream hub to destroy every
  // channel.
  int hubEmptyTimeoutMs = 10000;
  // How long the peer service waits for a media session's channels to become ready
  // (the authentication channel, the hubs); GetPeerAuthChannel's 0 means this. An
  // accepted incoming media session whose hub nobody took within it is ended.
  int channelsReadyTimeoutMs = 50000;
  // How long a caller waits for a call posted to the signalling thread.
  int signallingCallTimeoutMs = 10000;

  // The XMPP log-in: server, certificates, deadlines.
  QVJingleXmppOptions xmpp;
};
