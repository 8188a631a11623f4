// Both sides of the channel-create exchange (QVLanChannelRequest.h).
//
// Requesting side: CreateChannel connects to a peer's channel port, sends one
// request and reads the answer, on the caller's thread; it needs no creator.
//
// Accepting side: a creator is a thread with a socket manager of its own that
// listens on the channel port (StartReception), reads each connection's request and
// hands the connection to the acceptor registered under the request's channel id.
// An acceptor admits one IPv4 address: a request from any other source is refused
// like one for an unknown id. Requests are read without blocking, up to the options'
// number at once (at the limit the oldest is closed), each whole within the
// options' time of its accept. A request for an id that NextChannelId issued but
// nobody registered yet waits for its acceptor up to the options' acceptor wait,
// without delaying other requests; an id never issued is refused at once.
//
// Process-wide state: the channel-id counter (first value 1), the current creator
// and the reception-started flag. Once a reception has started, GetChannelCreator
// makes no more creators: after ReleaseChannelCreator it answers null, and
// registrations through the current creator do nothing.
//
// Ownership: the current creator belongs to the process state (released with
// ReleaseChannelCreator); acceptors are not owned; streams of CreateChannel belong
// to the caller.
//
// Threading: the creator's thread ("QVLanChannelCreator") accepts and reads
// requests and calls the acceptors under the acceptor lock, which it takes only
// for the lookup and the hand-over. RegisterAcceptor, UnregisterAcceptor and the
// process-wide functions are safe from any thread (never from an acceptor's
// callback). StartReception runs before the thread starts; Stop and destruction on
// a thread other than the creator's.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>

#include "base/MessageHandler.h"
#include "base/Sigslot.h"
#include "base/SocketAddress.h"
#include "base/Thread.h"
#include "base/ThreadChecker.h"
#include "lan/QVLanDomainOptions.h"

namespace talk_base {
class AsyncSocket;
class StreamInterface;
}  // namespace talk_base

class QVAsyncSocket;
class QVLanChannelAcceptor;
class QVLanStream;
class QVSocket;
class QVSocketManager;

class QVLanChannelCreator : public talk_base::Thread,
                            public talk_base::MessageHandler,
                            public sigslot::has_slots<sigslot::single_threaded> {
 public:
  // The listening socket's backlog.
  static constexpr int kListenBacklog = 20;
  // Send and receive buffers of channel sockets.
  static constexpr int kChannelBufferSize = 1048576;
  // Idle seconds before keep-alive probes on a requested channel.
  static constexpr int kChannelKeepAliveSeconds = 60;
  // Why CreateChannel failed: no answer (connect, write or read failed, timed out),
  // or the peer was reached and answered with a refusal.
  static constexpr int kChannelFailed = -1;
  static constexpr int kChannelRefusedByPeer = -2;

  explicit QVLanChannelCreator(const QVLanDomainOptions& options = QVLanDomainOptions());
  // Stops the thread, closes pending requests and the listener.
  ~QVLanChannelCreator() override;

  // ---- Process-wide ----

  // The counter's value, then increments it (32 bits, wrapping). Any thread.
  static uint32_t NextChannelId();
  // The current creator; when there is none and no reception has started, a new
  // one (not listening, thread not started) becomes current. Null after a
  // reception's creator was released. The pointer is valid until
  // ReleaseChannelCreator: prefer the registration functions below.
  static QVLanChannelCreator* GetChannelCreator();
  // Stops and deletes the current creator, if any; the started flag stays.
  static void ReleaseChannelCreator();
  // RegisterAcceptor / UnregisterAcceptor on the current creator (made as
  // GetChannelCreator makes one), under the process lock so that no release
  // intervenes. Without a creator: false, and nothing.
  static bool RegisterCurrentAcceptor(int32_t id, QVLanChannelAcceptor* acceptor,
                                      uint32_t admittedIp);
  static void UnregisterCurrentAcceptor(int32_t id, QVLanChannelAcceptor* acceptor);
  // The port the current creator listens on; 0 when none listens.
  static int CurrentChannelPort();
  // Opens one channel to |peer| (an IPv4 address): connect, request (|id|,
  // |channelType| as the peer names it, |kind|), answer, each within the options'
  // bound. The socket is made by |manager| (null: the process-wide manager), which
  // then serves it. The connected stream past the exchange, owned by the caller;
  // null on failure (logged, connection closed), with *error (when given)
  // kChannelRefusedByPeer when the peer answered the request with a refusal, else
  // kChannelFailed.
  static QVLanStream* CreateChannel(QVSocketManager* manager, const talk_base::SocketAddress& peer,
                                    int32_t id, uint32_t channelType, uint32_t kind,
                                    const QVLanDomainOptions& options, int* error = nullptr);
  // Tests only: releases the current creator, clears the started flag and restarts
  // the counter at 1.
  static void ResetForTesting();

  // ---- One creator ----

  // Listens on |port| (0: an ephemeral port) at the options' listen address and
  // becomes the current creator, taking over the acceptors of a creator that was
  // current before (which is then released). Sets the reception-started flag. False
  // (logged) when the socket cannot be made, bound or listened on. The caller starts
  // the thread.
  bool StartReception(int port);
  // The port listened on (the bound port after a port 0), else the port asked for.
  int GetChannelPort() const;
  // Adds |acceptor| under |id|, admitting requests from |admittedIp| (host order;
  // 0 admits nobody). False, keeping the existing entry, when the id is taken.
  bool RegisterAcceptor(int32_t id, QVLanChannelAcceptor* acceptor, uint32_t admittedIp);
  // Removes the entry of |id| when it is |acceptor|'s.
  void UnregisterAcceptor(int32_t id, QVLanChannelAcceptor* acceptor);

  // Shuts the listener down, then quits and joins the thread.
  void Stop() override;
  // Serves messages and socket events until told to quit; then closes every
  // request still pending.
  void Run() override;
  // The creator's own timers and notices.
  void OnMessage(talk_base::Message* msg) override;

 private:
  struct PendingRequest;
  struct AcceptorEntry {
    QVLanChannelAcceptor* acceptor;
    uint32_t admittedIp;
  };

  void OnAcceptEvent(talk_base::AsyncSocket* socket);
  void OnPendingEvent(uint64_t serial, int events);
  // Reads what the request still needs; decides once it is whole.
  void ReadPending(PendingRequest* entry);
  // Looks the request up and hands the connection over, refuses it, or lets it
  // wait for its acceptor.
  void Decide(PendingRequest* entry);
  // Answers 0xFFFF (bounded write) and closes the connection.
  void Refuse(PendingRequest* entry);
  // Writes the answer with |status| within the options' write bound.
  bool SendAnswer(QVSocket* socket, uint16_t status);
  // Takes |entry| out of the pending list; its stream is deleted later on this
  // thread (it may be inside its own event).
  void Drop(PendingRequest* entry);
  PendingRequest* FindPending(uint64_t serial);
  void ScheduleCheck(uint64_t serial, uint64_t deadlineMs);
  uint64_t NowMs() const;
  // Whether |id| was handed out by NextChannelId.
  static bool IsIssued(int32_t id);

  const QVLanDomainOptions m_Options;
  QVSocketManager* m_pSocketManager;  // owned by the thread (its socket server)
  talk_base::SocketAddress m_ListenAddress;
  QVAsyncSocket* m_pListener = nullptr;  // owned
  int m_ChannelPort = 0;

  std::recursive_mutex m_AcceptorLock;
  std::map<int32_t, AcceptorEntry> m_Acceptors;  // guarded by m_AcceptorLock
  // Requests waiting for their acceptor; raised under m_AcceptorLock (so that a
  // registration sees it), lowered anywhere.
  std::atomic<int> m_WaitingRequests{0};

  // Creator thread only.
  talk_base::ThreadChecker m_ThreadChecker{false};
  std::list<std::unique_ptr<PendingRequest>> m_Pending;  // oldest first
  uint64_t m_NextSerial = 1;
  bool m_LimitLogged = false;
};
