// What a LAN domain and the streams and channel creator it makes are built with,
// beside the process-wide configuration: where listeners bind, the streams' default
// waits and the creator's bounds. The product uses the defaults; tests listen on
// 127.0.0.1 and shorten the waits.
//
// Threading: plain values, copied into the objects that use them.
#pragma once

#include <cstdint>
#include <string>

class QVLanDomainConfiguration;
class QVSystemTick;

struct QVLanStreamOptions {
  // Default waits of a stream (seconds) for a (0, 0) time-out: Connect, and each
  // stretch of silence of ReadWithTimeout and WriteWithTimeout.
  int connectTimeoutSeconds = 15;
  int readTimeoutSeconds = 10;
  int writeTimeoutSeconds = 75;
  // WriteAll writes in attempts of this long; this many attempts in a row that move
  // no byte end it (a peer that never reads).
  int writeAllAttemptMs = 10000;
  int writeAllStallLimit = 3;
};

struct QVLanDomainOptions {
  // The IPv4 address the domain's listeners bind (the channel creator's among
  // them): every interface in the product.
  std::string listenAddress = "0.0.0.0";

  QVLanStreamOptions stream;

  // Channel creation, requesting side: the connect, the request's write and the
  // answer's read.
  int channelConnectMs = 8000;
  int channelRequestWriteMs = 10000;
  int channelAnswerReadMs = 10000;
  // Accepting side: a request must have arrived whole this long after its
  // connection was accepted; at most this many requests are read at once.
  int channelRequestReadMs = 10000;
  int maxPendingChannelRequests = 32;
  // How long a request for a drawn channel id waits for its acceptor to register.
  int acceptorWaitMs = 2000;

  // The clock of the creator's deadlines; null: the process clock
  // (GetClockFacility). Not owned.
  QVSystemTick* clock = nullptr;
  // The configuration the domain reads; null: the process-wide one. Not owned.
  QVLanDomainConfiguration* configuration = nullptr;
};
