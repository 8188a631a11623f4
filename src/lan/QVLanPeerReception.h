// The LAN domain's reception: the TCP listener on the reception port through which
// receivers and other computers reach this computer with authentication requests,
// commands and probes. Starting it also starts the channel creator on the
// configured channel port.
//
// One exchange per connection: a connection is handed to SignalIncomingStream's
// listeners (the broker) once its whole first message has arrived (the 6-byte
// header and its Length bytes, looked at without consuming them), then closed. A
// connection whose message is not whole within the options' incomingMessageWaitMs
// is closed without an emit; at most maxWaitingIncoming wait at once (at the limit
// the oldest is closed, logged once per burst), so silent peers never hold up a
// log-in. While the listeners run, the domain is told the connection's address
// (QVLanDomain::SetServingPeer), which ties the channel ids drawn meanwhile to it.
//
// Starting it also starts a QVLanAdvertiser (discovery queries on the options' UDP
// address and query port, adverts on their networks); a port it cannot bind
// undoes the start. Probes: AnswerProbe passes to the running advertiser, and
// without one there is no answer.
//
// Ownership: the domain owns the reception; the reception owns its thread, its
// listening socket and the streams of its connections (deleted when the emit
// returns). The channel creator belongs to the process state (released by Stop).
//
// Threading: Init, Start, Stop and destruction on one caller's thread at a time;
// the reception thread ("QVLanReception") accepts, watches the waiting connections
// and emits SignalIncomingStream, one connection at a time, so the signal is never
// emitted from two threads at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>

#include "base/MessageHandler.h"
#include "base/Sigslot.h"
#include "base/SocketAddress.h"
#include "base/ThreadChecker.h"
#include "domain/QVPeerReception.h"
#include "lan/QVLanDomainOptions.h"

namespace talk_base {
class AsyncSocket;
class Thread;
}  // namespace talk_base

class QVAsyncSocket;
class QVLanAdvertiser;
class QVLanChannelCreator;
class QVLanDomain;
class QVSocketManager;

class QVLanPeerReception : public QVPeerReception,
                           public talk_base::MessageHandler,
                           public sigslot::has_slots<sigslot::single_threaded> {
 public:
  // The listening socket's backlog.
  static constexpr int kListenBacklog = 10;
  // Send buffer of a reception connection.
  static constexpr int kSendBufferSize = 65536;

  // |domain| is told the served peer and gives the channel port; not owned.
  QVLanPeerReception(QVLanDomain* domain, const QVLanDomainOptions& options);
  // Stop.
  ~QVLanPeerReception() override;

  // Listens at the options' listen address and |port| (0: an ephemeral one) from
  // the next Start. True.
  bool Init(int port);
  // Binds (the options' number of attempts, their interval apart), listens, starts
  // the channel creator on the domain's video port and the reception thread. True
  // when running (also when it already ran); false (logged, every step undone)
  // when the port cannot be had, or another channel creator already listens.
  bool Start() override;
  // Stops the thread, closes waiting connections and the listener, releases the
  // channel creator. Safe when not started.
  void Stop() override;
  // QVLanAdvertiser::AnswerProbe while running, else no answer (*reply null,
  // *replyLength 0). On the reception thread (the broker serves probes inside
  // SignalIncomingStream), whose end Stop awaits before the advertiser goes.
  void AnswerProbe(QVPacketHeader& header, const uint8_t* body, int length, uint8_t** reply,
                   int* replyLength) override;

  // Any thread: whether Start succeeded and no Stop followed, and the port listened
  // on meanwhile (the bound one after a port 0), else 0.
  bool IsRunning() const { return m_Port.load() != 0; }
  int GetPort() const { return m_Port.load(); }
  // Connections waiting for their first message.
  size_t GetWaitingCount() const { return m_WaitingCount.load(); }

  void OnMessage(talk_base::Message* msg) override;

 private:
  struct Incoming;

  void OnAcceptEvent(talk_base::AsyncSocket* socket);
  void OnIncomingEvent(uint64_t serial, int events);
  // Whether the first message of |entry| has arrived whole; closes it when the
  // peer left or the header cannot start a message.
  void Look(Incoming* entry);
  void Serve(uint64_t serial);
  void Drop(Incoming* entry);
  Incoming* Find(uint64_t serial);
  // Undoes a start: listener, creator, thread.
  void Undo();

  QVLanDomain* const m_pLanDomain;
  const QVLanDomainOptions m_Options;
  talk_base::SocketAddress m_ListenAddress;
  std::atomic<int> m_Port{0};

  // The thread's socket server; destroyed after the thread.
  std::unique_ptr<QVSocketManager> m_pSocketManager;
  std::unique_ptr<talk_base::Thread> m_pThread;
  QVAsyncSocket* m_pListener = nullptr;      // owned
  QVLanChannelCreator* m_pCreator = nullptr;  // the process state's
  std::unique_ptr<QVLanAdvertiser> m_pAdvertiser;

  // Reception thread only (and the caller's once the thread has stopped).
  std::unique_ptr<talk_base::ThreadChecker> m_pChecker;
  std::list<std::unique_ptr<Incoming>> m_Waiting;  // oldest first
  uint64_t m_NextSerial = 1;
  bool m_LimitLogged = false;
  std::atomic<size_t> m_WaitingCount{0};
};
