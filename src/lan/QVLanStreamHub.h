// The LAN domain's stream hub: the typed streams a logged-in client or a hosted
// peer holds to one peer. It keeps a cache of streams keyed by channel type (the
// newest of a type first), opens channels through the channel creator (requesting
// side) or takes the peer's channel-create requests for its channel id (host
// side), takes plain TCP connections on host servers, and holds its streams while a
// feature is suspended (LanStreamHoldOn).
//
// Lookups: 0x1000 (audio setting) is served by the stream of 0x2 (audio), 0x800
// (pace words) by the stream of 0x80 (video slice 0).
//
// Serving: streams of operation mode 1 live on the hub's event socket manager,
// whose events the hub's event thread (TransporterThread, started with the first
// such stream) dispatches; the message transporter runs all its work there too.
// Streams of mode 0 live on the blocking socket manager and are read by blocking
// waits of their users (and drained by the hold-on thread during a hold).
//
// Peers: a host-side hub registers with the channel creator under its channel id
// (BindPeer), admitting requests from the peer's IPv4 address only; a requesting
// hub keeps the peer's channel port and id for its requests (SetRequestPeer) and
// registers under that id, for the peer's address, only between SetFlag and
// ClearFlag (while its user waits for the channels the peer opens), so its id (the
// peer's counter) does not shadow a hub this host hosts at other times.
//
// Ownership: the hub owns the streams it makes or accepts: it holds a reference of
// its own on each (AddRef in CacheOwned) and lets go of it when it disposes of the
// stream (Release in DisposeStream), so a stream a user still holds outlives the
// hub's disposal; streams given with AddStream stay their giver's. It owns both socket managers,
// the event thread, the host servers and a hold-on. Users give the hub back with Release; the owner
// (a domain or a unicast group) stops what serves the hub (its transporter) and deletes it.
//
// Signals and locks: every hub signal is emitted under the signal lock
// (GetSignalLock), from the threads that serve the hub: the channel creator's
// (SignalChannelRequest, SignalChannelAccepted, SignalChannelLost), the thread that
// waits on the blocking manager (SignalHostStreamAccepted), the hold-on thread or a HoldOn /
// Continue caller (SignalHoldOnFailed), the event thread
// (SignalOverAliveResponeDelayThreshold, SignalPeerEndedSession), a StartDelivery caller
// (SignalStartDelivery). Whoever connects to or disconnects from
// them while the hub serves takes the signal lock. The cache has a mutex of its
// own, never held while a signal is emitted or a socket is made or deleted. Lock
// order: the creator's acceptor lock, the hold lock, the signal lock, the cache
// mutex; a socket manager's lock is never taken under the signal lock or the
// cache mutex.
//
// Threading: every public call is safe from any thread; CanAcceptChannel and
// AcceptChannel come from the channel creator's thread, OnAcceptEvent from the
// thread waiting on the blocking manager. Streams of mode 1 are deleted on the
// event thread (or after it stopped). The transporter is stopped before the hub is
// destroyed; destruction runs on a thread that serves none of the hub's sockets.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "base/Sigslot.h"
#include "base/SocketAddress.h"
#include "domain/QVStreamHub.h"
#include "lan/QVLanChannelAcceptor.h"
#include "lan/QVLanDomainOptions.h"

namespace talk_base {
class AsyncSocket;
class Thread;
}  // namespace talk_base

class LanStreamHoldOn;
class QVAsyncSocket;
class QVLanStream;
class QVLiveDomain;
class QVLiveDomainGroup;
class QVScheduler;
class QVSocketManager;
class TransporterThread;

class QVLanStreamHub : public QVStreamHub,
                       public QVLanChannelAcceptor,
                       public sigslot::has_slots<> {
 public:
  // The type a host-server connection is cached under when no listener writes one.
  static constexpr unsigned kDefaultHostStreamType = 0;
  // The type a SignalHostStreamAccepted listener writes to have the connection
  // closed instead of cached (a foreign peer, one beyond the expected ones).
  static constexpr unsigned kRefusedHostStreamType = 0xFFFFFFFFu;
  // Send and receive buffers of the hub's connections.
  static constexpr int kBufferSize = 1048576;
  // Idle seconds before keep-alive probes on a plain TCP stream.
  static constexpr int kKeepAliveSeconds = 60;
  // The backlog of a host server.
  static constexpr int kHostServerBacklog = 10;

  // |owner|: the domain (or group) whose ReleaseStreamHub takes the hub back (may
  // be null: Release then only logs).
  explicit QVLanStreamHub(QVLiveDomain* owner,
                          const QVLanDomainOptions& options = QVLanDomainOptions());
  QVLanStreamHub(QVLiveDomainGroup* owner, const QVLanDomainOptions& options);
  // Unregisters from the channel creator, ends a hold, stops host servers and the
  // event thread, disposes of the owned streams, then deletes the managers.
  ~QVLanStreamHub() override;

  // QVStreamHub
  void Release() override;
  // The newest cached stream of |channelType| (0x1000: of 0x2, 0x800: of 0x80).
  QVStream* GetStream(unsigned channelType) override;
  // Ends a hold, then forgets |stream| and disposes of it when the hub owns it. A
  // stream the hub does not list is left alone.
  void ReturnConnectedStream(QVStream* stream) override;
  // Ends a hold, then closes every cached stream (they stay cached).
  void CloseAllStreams() override;
  // Emits SignalStartDelivery: a transporter the domain told to hold its streams'
  // events lets them go.
  void StartDelivery() override;
  // Holds every cached stream whose type has a bit outside the kept set of
  // |keptMask| (KeptChannelTypes); streams of type 0 are never held. False when a
  // hold exists (running, failed or stuck) or the hold-on thread did not begin its
  // wait within the options' bound (SignalHoldOnFailed; the hold stays).
  bool HoldOn(unsigned keptMask) override;
  // Ends a running hold: the hold-on wait ends, the streams are continued and the
  // hold-on goes. A hold whose wait ended by itself stays (the streams stay held,
  // HoldOn answers false from then on); one whose thread does not end its wait
  // within the bound stays too (SignalHoldOnFailed).
  void Continue() override;
  // Host side: keeps |peer| and |channelId| and registers with the current channel
  // creator under the id, admitting requests from |peer|'s IPv4 address only (0
  // admits nobody). The creator's answer (false when the id is taken or no creator
  // can be had).
  bool BindPeer(const talk_base::SocketAddress& peer, int channelId) override;
  // The peer given to BindPeer (the address whose requests a host-side hub
  // admits) or SetRequestPeer.
  talk_base::SocketAddress GetPeerAddress() const override;
  // Kind 1: the newest cached stream of |channelType| when there is one. Otherwise
  // a new channel to the request peer, through the channel creator, served in
  // |mode| (1: event manager, else blocking); cached at the front. Null on failure
  // with *error (when given) the channel creator's reason: -2 when the peer refused
  // the request, else -1.
  QVStream* RequestConnectedStream(QVStream::OperationMode mode, unsigned channelType,
                                   unsigned peerChannelType, int requestKind, int* error) override;
  // The peer is about to open channels and a listener of SignalChannelRequest
  // waits for them. A host-side hub is registered already: true. A requesting hub
  // registers under the request peer's id for its address until ClearFlag; false
  // (logged) when it has no peer or the id is taken. ClearFlag answers true.
  bool SetFlag() override;
  bool ClearFlag() override;
  // Lists |stream| (not owned) under |channelType|; false when that pair is listed.
  bool AddStream(unsigned channelType, QVStream* stream) override;
  // Forgets that pair without disposing of the stream; false when not listed.
  bool RemoveStream(unsigned channelType, QVStream* stream) override;

  // QVLanChannelAcceptor (the channel creator's thread, under its acceptor lock).
  // Asks the listeners (SignalChannelRequest, preset: refuse, mode 0).
  bool CanAcceptChannel(QVAsyncSocket* socket, uint32_t channelType, uint32_t kind) override;
  // Wraps the socket in a stream, moves it to the manager of the mode the listener
  // chose, caches it and emits SignalChannelAccepted.
  void AcceptChannel(QVAsyncSocket* socket, uint32_t channelType, uint32_t kind) override;
  // Emits SignalChannelLost.
  void ChannelNotDelivered(QVAsyncSocket* socket, uint32_t channelType, uint32_t kind) override;

  // Requesting side: the peer's channel port and the id its host hub registered
  // under. Nothing is registered here.
  void SetRequestPeer(const talk_base::SocketAddress& peer, int channelId);
  // A plain TCP stream to |peer| cached under |channelType|: the cached one of that
  // type and address, else a new connection (CreateSocketStream). Null on failure.
  QVStream* RequestStream(unsigned channelType, const talk_base::SocketAddress& peer);
  // A new connection to |peer| on the blocking manager, connected within the
  // options' hubConnectMs; null (logged) on failure. Owned by the caller.
  QVLanStream* CreateSocketStream(const talk_base::SocketAddress& peer);
  // Listens on |address|; its connections are cached under the type that
  // SignalHostStreamAccepted's listener writes. The blocking manager's waiter
  // serves it. False when that address has a server or the socket cannot listen.
  bool StartHostServer(const talk_base::SocketAddress& address);
  void StopHostServer(const talk_base::SocketAddress& address);
  // Relays the transporter's over-delay signal.
  void OnTransporterDelay(bool over);
  // Relays the transporter's word that the peer ended the session.
  void OnTransporterPeerEnded();
  // Gives back a channel of the hub's own without touching a hold (the
  // transporter's replaced channels).
  void ReturnChannel(QVStream* stream);

  // Starts the event thread once; true when it runs.
  bool StartEventThread();
  // The event thread (null until started) and its scheduler.
  TransporterThread* GetEventThread();
  QVScheduler* GetEventScheduler();
  QVSocketManager* GetEventSocketManager() const { return m_pEventManager; }
  QVSocketManager* GetBlockingSocketManager() const { return m_pBlockingManager; }
  std::recursive_mutex* GetSignalLock() override { return &m_SignalLock; }
  const QVLanDomainOptions& GetOptions() const { return m_Options; }
  int GetChannelId() const { return m_ChannelId.load(); }
  bool IsFlagSet() const { return m_bFlag.load(); }
  // The cache's length.
  size_t GetCacheSize();

  // The set HoldOn keeps for |keptMask|: 0x800 keeps 0x80 (and drops 0x800), then
  // 0x1000 keeps 0x1000 alone, then 0x4000 adds the command and data types 0x78.
  static unsigned KeptChannelTypes(unsigned keptMask);

  // (stream, type out): a host server took a connection; the listener writes its
  // channel type, or kRefusedHostStreamType to have it closed (the stream is
  // deleted once the signal returns).
  sigslot::signal2<QVStream*, unsigned*> SignalHostStreamAccepted;
  // (channel type, kind): a channel the listeners of SignalChannelRequest accepted
  // will not come after all (its acceptance could not be sent to the peer, or the
  // hub could not serve it).
  sigslot::signal2<unsigned, int> SignalChannelLost;
  // A hold's wait ended with an error, or the hold-on thread missed a bound.
  sigslot::signal0<> SignalHoldOnFailed;
  // StartDelivery was called (on the caller's thread): the transporter lets go of
  // the events it held for the hub's user.
  sigslot::signal0<> SignalStartDelivery;

 protected:
  // The hold-on of the next HoldOn (tests give one that stalls).
  virtual LanStreamHoldOn* MakeHoldOn();

 private:
  // One owner of either kind.
  QVLanStreamHub(QVLiveDomain* domain, QVLiveDomainGroup* group, const QVLanDomainOptions& options);

  struct Entry {
    unsigned type;
    talk_base::SocketAddress address;
    QVStream* stream;
    bool owned;
  };

  void OnAcceptEvent(talk_base::AsyncSocket* socket);
  void OnHoldOnDone(int code, int result);
  // Puts a stream the hub made at the front of the cache and takes the hub's
  // reference on it.
  void CacheOwned(unsigned type, const talk_base::SocketAddress& address, QVLanStream* stream);
  // How the hub lets go of a stream it owns (its reference): on the event thread
  // for a stream of the event manager while that thread runs.
  void DisposeStream(QVStream* stream);
  // Takes every entry of |stream| out of the cache; whether one was owned.
  // *address (when given) gets an entry's address, *listed (when given) true when
  // there was one.
  bool Unlist(QVStream* stream, talk_base::SocketAddress* address, bool* listed);
  void EmitHoldOnFailed();
  static void SetSocketOptions(QVAsyncSocket* socket);

  const QVLanDomainOptions m_Options;
  QVLiveDomain* const m_pOwnerDomain;
  QVLiveDomainGroup* const m_pOwnerGroup;
  QVSocketManager* const m_pEventManager;
  QVSocketManager* const m_pBlockingManager;

  std::recursive_mutex m_SignalLock;

  std::mutex m_CacheMutex;
  std::list<Entry> m_Cache;  // newest first; guarded by m_CacheMutex

  std::mutex m_ThreadMutex;
  std::unique_ptr<TransporterThread> m_pEventThread;  // guarded by m_ThreadMutex

  std::mutex m_HostServerMutex;
  std::vector<std::pair<talk_base::SocketAddress, QVAsyncSocket*>> m_HostServers;

  // Guards the hold-on and the streams whose disposal waits for it.
  std::mutex m_HoldLock;
  LanStreamHoldOn* m_pHoldOn = nullptr;
  std::vector<QVStream*> m_DisposeAfterHold;

  mutable std::mutex m_PeerMutex;
  talk_base::SocketAddress m_PeerAddress;  // guarded by m_PeerMutex
  std::atomic<int> m_ChannelId{0};
  std::atomic<bool> m_bRegistered{false};
  // Registered by SetFlag (a requesting hub) until ClearFlag.
  std::atomic<bool> m_bFlagRegistered{false};
  std::atomic<bool> m_bFlag{false};

  // Creator's thread only: the mode chosen for the socket between CanAcceptChannel
  // and AcceptChannel.
  QVAsyncSocket* m_pAcceptingSocket = nullptr;
  QVStream::OperationMode m_AcceptingMode = QVStream::kOperationModeBlocking;
};
