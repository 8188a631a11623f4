// What a LAN domain and the streams and channel creator it makes are built with,
// beside the process-wide configuration: where listeners bind, the streams' default
// waits and the creator's bounds. The product uses the defaults; tests listen on
// 127.0.0.1 and shorten the waits.
//
// Threading: plain values, copied into the objects that use them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class QVLanDomainConfiguration;
class QVSystemTick;

namespace talk_base {
class BasicNetworkManager;
}  // namespace talk_base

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

// How long the message transporter's Stop waits for each of its threads (the hub's
// event thread to take its part, the recovery's channel request to end).
inline constexpr int kLanTransporterStopWaitMs = 10000;

// The message transporter's times and bounds (milliseconds unless named otherwise).
struct QVLanTransporterOptions {
  // The keep-alive looks at the channel this often and sends an alive check once
  // the peer has been silent this long.
  int aliveCheckMs = 3000;
  // Silence after which the media side is told the peer lags.
  int overDelayMs = 6000;
  // Silence after which the requesting side opens a new channel and the accepting
  // side waits for one.
  int recoverMs = 12000;
  // Silence after which the accepting side ends every transporter stream.
  int passiveCloseMs = 24000;
  // A message whose first byte arrived must be whole within this long.
  int messageCompleteMs = 10000;
  // The write time-out of a message sent with (0, 0) or without a time-out.
  int sendTimeoutSeconds = 10;
  // A synchronous sender on another thread waits its own time-out plus this long.
  int syncSendGraceMs = 10000;
  // Messages waiting to be written: at most this many, of at most this many bytes
  // together; a send beyond either fails at once.
  int maxQueuedMessages = 1024;
  size_t maxQueuedBytes = 8 * 1024 * 1024;
  // Received messages a transporter stream keeps unread; at the limit the oldest
  // goes.
  int maxUnreadMessages = 256;
  // The most one read event takes from the channel before the event thread turns
  // to other work (the socket reports the rest at once).
  size_t readBudgetBytes = 1024 * 1024;
  // Stop's bound on each wait for another thread (kLanTransporterStopWaitMs).
  int stopWaitMs = kLanTransporterStopWaitMs;
};

// Who this computer says it is in discovery adverts and probe answers. An empty
// host name means: take the running player's bulletin board (two domains in one
// process need names of their own, since a host never answers its own name).
struct QVLanIdentity {
  std::string hostName;
  int32_t deviceType = 0;
  uint32_t supportedFeatures = 0;
  uint8_t userId[16] = {};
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

  // Stream hubs: the connect of a plain TCP stream (CreateSocketStream), and how
  // long HoldOn and Continue wait for the hold-on thread to begin and to end its
  // wait.
  int hubConnectMs = 10000;
  int holdOnWaitMs = 5000;

  QVLanTransporterOptions transporter;

  // Channel set-up: how long a host form waits for the peer's channels, and how
  // long a channel id drawn while the reception serves a peer stays tied to that
  // peer's address.
  int hostChannelWaitMs = 15000;
  int peerTieMs = 30000;

  // Peer reception: the bind of its port is tried this many times this far apart;
  // a connection is handed on once its first message is whole, which it must be
  // within incomingMessageWaitMs; at most maxWaitingIncoming wait at once (at the
  // limit the oldest is closed).
  int receptionBindAttempts = 5;
  int receptionBindRetryMs = 1000;
  int incomingMessageWaitMs = 5000;
  int maxWaitingIncoming = 16;

  // The identity discovery and probe answers carry (see QVLanIdentity).
  QVLanIdentity identity;

  // Discovery. UDP sockets bind udpAddress; queries go to queryPort and adverts
  // to advertPort, broadcast on every network |networks| lists (null: the
  // host's up, non-loopback interfaces). Tests give a list of their own.
  std::string udpAddress = "0.0.0.0";
  int queryPort = 6618;
  int advertPort = 6619;
  talk_base::BasicNetworkManager* networks = nullptr;  // not owned
  // The advertiser looks at the time every slice and advertises itself when no
  // advert went out for the gap; answers to queries go out at most one per
  // answerCoalesceMs, the queries between coalesced into it.
  int advertSliceMs = 3000;
  int advertGapMs = 2001;
  int answerCoalesceMs = 500;

  // The subnet sweep: each probe connects within sweepConnectMs, at most sweepWidth
  // probes run at once, and each goes to sweepProbePort (0: the configured reception
  // port). The networks swept are those |networks| lists.
  int sweepConnectMs = 3000;
  int sweepWidth = 32;
  int sweepProbePort = 0;
  // How long Start waits for the sweep tracer's thread to begin a sweep.
  int sweepStartWaitMs = 5000;

  // The clock of the creator's deadlines and of the transporter's keep-alive; null:
  // the process clock (GetClockFacility). Not owned.
  QVSystemTick* clock = nullptr;
  // The configuration the domain reads; null: the process-wide one. Not owned.
  QVLanDomainConfiguration* configuration = nullptr;
};
