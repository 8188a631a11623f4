/*
 * Opens, accepts, lists and disposes of the LAN streams to one peer. A stream the hub keeps as its
 * own enters the cache through CacheOwned, which takes a reference, and leaves it through
 * DisposeStream, which gives that reference up on the event thread when the stream is served
 * there. An incoming channel arrives as CanAcceptChannel followed by AcceptChannel or
 * ChannelNotDelivered, with m_pAcceptingSocket joining the steps. While a hold-on exists, returned
 * streams wait in m_DisposeAfterHold, because its thread may still dispatch their sockets. The
 * cache mutex is released before a socket is made or a signal is emitted.
 */
#include "lan/QVLanStreamHub.h"

#include <sys/socket.h>

#include "base/Logging.h"
#include "core/QVAsyncSocket.h"
#include "core/QVSocketManager.h"
#include "domain/ChannelType.h"
#include "domain/QVLiveDomain.h"
#include "domain/QVLiveDomainGroup.h"
#include "lan/LanStreamHoldOn.h"
#include "lan/QVLanChannelCreator.h"
#include "lan/QVLanStream.h"
#include "lan/TransporterThread.h"

namespace {

// Lets go of the hub's reference on a stream on the thread that disposes of it.
struct LanHubStreamDisposal {
  explicit LanHubStreamDisposal(QVStream* doomed) : stream(doomed) {}
  // The release sits in the destructor so that the reference is given up both when the thread
  // disposes of the object in turn and when its queue is destroyed with the object still in it.
  ~LanHubStreamDisposal() { stream->Release(); }
  QVStream* stream;
};

// A (seconds, microseconds) pair from milliseconds.
std::pair<int, int> LanHubWaitOfMs(int ms) {
  // 2500 ms becomes {2, 500000}. A negative time becomes negative seconds, which the streams take
  // as no limit, and 0 becomes {0, 0}, which Connect reads as its default time-out and not as no
  // wait.
  if (ms < 0) return {-1, 0};
  return {ms / 1000, (ms % 1000) * 1000};
}

// The cache key of a looked-up type.
unsigned LanHubLookupType(unsigned type) {
  // Only exact types are mapped: 0x1000 becomes 0x2 and 0x800 becomes 0x80, while a mask that
  // combines either with other bits is looked up unchanged.
  if (type == CT_AUDIO_CONFIG) return CT_AUDIO;
  if (type == CT_PACE_CONTROL) return CT_VIDEO_SLICE_0;
  return type;
}

}  // namespace

QVLanStreamHub::QVLanStreamHub(QVLiveDomain* owner, const QVLanDomainOptions& options)
    : QVLanStreamHub(owner, nullptr, options) {}

QVLanStreamHub::QVLanStreamHub(QVLiveDomainGroup* owner, const QVLanDomainOptions& options)
    : QVLanStreamHub(nullptr, owner, options) {}

// At most one of the two owners is set, and Release tells by that who takes the hub back. Both
// managers exist from the start, but the event thread only comes with StartEventThread.
QVLanStreamHub::QVLanStreamHub(QVLiveDomain* domain, QVLiveDomainGroup* group,
                               const QVLanDomainOptions& options)
    : QVStreamHub(domain != nullptr ? static_cast<void*>(domain) : static_cast<void*>(group)),
      m_Options(options),
      m_pOwnerDomain(domain),
      m_pOwnerGroup(group),
      m_pEventManager(new QVSocketManager()),
      m_pBlockingManager(new QVSocketManager()) {}

QVLanStreamHub::~QVLanStreamHub() {
  // First: no channel is handed to the hub from now on (the creator's acceptor lock
  // waits for a hand-over in progress).
  const bool bound = m_bRegistered.exchange(false);
  const bool waiting = m_bFlagRegistered.exchange(false);
  // BindPeer and SetFlag both register under the current channel id, so one call takes back either
  // registration.
  if (bound || waiting) QVLanChannelCreator::UnregisterCurrentAcceptor(m_ChannelId.load(), this);
  LanStreamHoldOn* holdOn = nullptr;
  std::vector<QVStream*> afterHold;
  {
    std::lock_guard<std::mutex> lock(m_HoldLock);
    std::swap(holdOn, m_pHoldOn);
    afterHold.swap(m_DisposeAfterHold);
  }
  if (holdOn != nullptr) {
    // Joins the hold-on thread: nothing it dispatches is freed before.
    holdOn->Stop();
    delete holdOn;
  }
  {
    std::lock_guard<std::mutex> lock(m_HostServerMutex);
    for (auto& server : m_HostServers) delete server.second;
    m_HostServers.clear();
  }
  std::unique_ptr<TransporterThread> thread;
  {
    std::lock_guard<std::mutex> lock(m_ThreadMutex);
    // With the member empty, DisposeStream finds no event thread and releases event streams right
    // here, which is sound only because the thread has been stopped before the cache is emptied.
    thread.swap(m_pEventThread);
  }
  // Disposals still queued for the thread run as its queue goes.
  if (thread) thread->Stop();
  thread.reset();
  std::list<Entry> cache;
  {
    std::lock_guard<std::mutex> lock(m_CacheMutex);
    cache.swap(m_Cache);
  }
  for (const Entry& entry : cache) {
    // Entries from AddStream carry no reference of the hub; releasing them would take one away
    // from their giver.
    if (entry.owned) DisposeStream(entry.stream);
  }
  for (QVStream* stream : afterHold) DisposeStream(stream);
  // Sockets go before their managers.
  delete m_pEventManager;
  delete m_pBlockingManager;
}

void QVLanStreamHub::Release() {
  if (m_pOwnerDomain != nullptr) {
    // The owner may delete the hub inside this call, so no member may be touched after it.
    m_pOwnerDomain->ReleaseStreamHub(this);
  } else if (m_pOwnerGroup != nullptr) {
    m_pOwnerGroup->ReleaseStreamHub(this);
  } else {
    LOG(LS_WARNING) << "QVLanStreamHub::Release: the hub has no owner to take it back";
  }
}

QVStream* QVLanStreamHub::GetStream(unsigned channelType) {
  const unsigned key = LanHubLookupType(channelType);
  std::lock_guard<std::mutex> lock(m_CacheMutex);
  // New entries go to the front, so the first match is the newest. The pointer is returned without
  // a reference added for the caller.
  for (const Entry& entry : m_Cache) {
    if (entry.type != key) continue;
    LOG(LS_VERBOSE) << "GetStream: Providing cached stream";
    return entry.stream;
  }
  return nullptr;
}

// Walks the whole cache, because AddStream lets one stream be listed under several types, and one
// owned entry is enough for a true result. With several entries, *address ends up as that of the
// last one met, the oldest. When nothing matches, the outputs stay as the caller preset them.
bool QVLanStreamHub::Unlist(QVStream* stream, talk_base::SocketAddress* address, bool* listed) {
  bool owned = false;
  std::lock_guard<std::mutex> lock(m_CacheMutex);
  for (auto it = m_Cache.begin(); it != m_Cache.end();) {
    if (it->stream != stream) {
      ++it;
      continue;
    }
    owned = owned || it->owned;
    if (address != nullptr) *address = it->address;
    if (listed != nullptr) *listed = true;
    it = m_Cache.erase(it);
  }
  return owned;
}

void QVLanStreamHub::ReturnConnectedStream(QVStream* stream) {
  if (stream == nullptr) return;
  // Comes first so that, when the hold can end, the hold-on thread has stopped dispatching the
  // stream's socket before the stream is disposed of.
  Continue();
  talk_base::SocketAddress address;
  bool listed = false;
  const bool owned = Unlist(stream, &address, &listed);
  if (!listed) return;
  LOG(LS_VERBOSE) << "ReturnConnectedStream: (" << address.ToString() << ")";
  LOG(LS_VERBOSE) << "ReturnConnectedStream: Returning closed stream";
  if (!owned) return;
  {
    // A hold that could not end may still dispatch the stream's socket.
    std::lock_guard<std::mutex> lock(m_HoldLock);
    // Checked under the hold lock, so the stream either joins the list that a later Continue or
    // the destructor empties, or is known to be free of a hold-on.
    if (m_pHoldOn != nullptr) {
      m_DisposeAfterHold.push_back(stream);
      return;
    }
  }
  DisposeStream(stream);
}

void QVLanStreamHub::ReturnChannel(QVStream* stream) {
  // Unlist answers false for a stream given with AddStream, which is then just forgotten, and for
  // one that was not listed at all.
  if (stream != nullptr && Unlist(stream, nullptr, nullptr)) DisposeStream(stream);
}

void QVLanStreamHub::StartDelivery() {
  std::lock_guard<std::recursive_mutex> lock(m_SignalLock);
  SignalStartDelivery();
}

void QVLanStreamHub::CloseAllStreams() {
  // Continue takes and releases the hold lock before the cache mutex is taken, which keeps to the
  // lock order.
  Continue();
  std::lock_guard<std::mutex> lock(m_CacheMutex);
  for (const Entry& entry : m_Cache) entry.stream->Close();
}

// Each step works on the result of the one before. 0x801 becomes 0x81 and 0x4000 becomes 0x4078,
// but 0x5000 becomes 0x1000 alone, because the second step has dropped 0x4000 by the time the
// third tests for it.
unsigned QVLanStreamHub::KeptChannelTypes(unsigned keptMask) {
  unsigned kept = keptMask;
  if (kept & CT_PACE_CONTROL) {
    kept = (kept & ~(CT_PACE_CONTROL | CT_VIDEO_SLICE_0)) | CT_VIDEO_SLICE_0;
  }
  if (kept & CT_AUDIO_CONFIG) kept = CT_AUDIO_CONFIG;
  if (kept & CT_MESSAGE_TRANSPORTER) {
    kept |= CT_COMMAND_RECEIVE | CT_COMMAND_SEND | CT_DATA_RECEIVE | CT_DATA_SEND;
  }
  return kept;
}

LanStreamHoldOn* QVLanStreamHub::MakeHoldOn() {
  return new LanStreamHoldOn(m_pBlockingManager, m_Options.holdOnWaitMs);
}

bool QVLanStreamHub::HoldOn(unsigned keptMask) {
  bool failed = false;
  {
    std::lock_guard<std::mutex> lock(m_HoldLock);
    // HoldOn and Continue of a stream come in pairs, so a second hold over an existing one is
    // refused. A hold-on that failed to start stays in the member and counts too.
    if (m_pHoldOn != nullptr) return false;
    const unsigned kept = KeptChannelTypes(keptMask);
    std::vector<QVStream*> held;
    {
      std::lock_guard<std::mutex> cacheLock(m_CacheMutex);
      for (const Entry& entry : m_Cache) {
        // One bit outside the kept set is enough to be held: with 0x80 kept, a stream of type 0x80
        // goes on, while one listed as 0x82 is held for its 0x2.
        if (entry.type == 0 || (entry.type & ~kept) == 0) continue;
        LOG(LS_INFO) << "Hold on stream:" << entry.type;
        held.push_back(entry.stream);
      }
    }
    m_pHoldOn = MakeHoldOn();
    m_pHoldOn->SignalHoldOnDone.connect(sigc::mem_fun(*this, &QVLanStreamHub::OnHoldOnDone));
    // The streams are handed over only once the thread has started, and with the cache mutex
    // already released.
    if (!m_pHoldOn->Start() || !m_pHoldOn->HoldStreams(held)) failed = true;
  }
  if (failed) {
    // Emitted after the hold lock is released: that mutex is not recursive, so a listener that
    // calls HoldOn or Continue would otherwise block on its own thread.
    EmitHoldOnFailed();
    return false;
  }
  return true;
}

void QVLanStreamHub::Continue() {
  bool failed = false;
  std::vector<QVStream*> afterHold;
  {
    std::lock_guard<std::mutex> lock(m_HoldLock);
    if (m_pHoldOn == nullptr) return;
    LOG(LS_INFO) << "QVLanStreamHub::Continue";
    // A wait that ended by itself leaves the hold as it is.
    if (!m_pHoldOn->IsHolding()) return;
    // The hold-on may only be deleted once its wait has ended. On failure it stays in the member
    // together with the streams set aside, and a later Continue can try again.
    if (!m_pHoldOn->StopHoldOn()) {
      failed = true;
    } else {
      LOG(LS_INFO) << "Stream Hub - continue";
      m_pHoldOn->Stop();
      delete m_pHoldOn;
      m_pHoldOn = nullptr;
      afterHold.swap(m_DisposeAfterHold);
    }
  }
  // Outside the hold lock, since releasing a last reference runs the stream's destructor.
  for (QVStream* stream : afterHold) DisposeStream(stream);
  if (failed) EmitHoldOnFailed();
}

// Takes the signal lock but never the hold lock: Continue keeps the hold lock while it waits for
// the hold-on thread, so asking for it on that thread would leave both waiting.
void QVLanStreamHub::OnHoldOnDone(int code, int result) {
  if (code == 1 && result < 0) EmitHoldOnFailed();
}

void QVLanStreamHub::EmitHoldOnFailed() {
  // The mutex is recursive, so a listener may call a hub method that itself emits a signal on the
  // same thread.
  std::lock_guard<std::recursive_mutex> lock(m_SignalLock);
  SignalHoldOnFailed();
}

bool QVLanStreamHub::BindPeer(const talk_base::SocketAddress& peer, int channelId) {
  {
    std::lock_guard<std::mutex> lock(m_PeerMutex);
    m_PeerAddress = peer;
  }
  // The exchange keeps the old id for unregistering: going from 5 to 7 takes back 5, then
  // registers 7. Id 0 just takes back the old registration and answers false.
  const int previous = m_ChannelId.exchange(channelId);
  if (m_bRegistered.exchange(false)) {
    QVLanChannelCreator::UnregisterCurrentAcceptor(previous, this);
  }
  if (channelId == 0) return false;
  const bool registered = QVLanChannelCreator::RegisterCurrentAcceptor(channelId, this, peer.ip());
  m_bRegistered = registered;
  if (!registered) LOG(LS_ERROR) << "BindPeer: channel id " << channelId << " not registered";
  return registered;
}

talk_base::SocketAddress QVLanStreamHub::GetPeerAddress() const {
  std::lock_guard<std::mutex> lock(m_PeerMutex);
  return m_PeerAddress;
}

// Stores what RequestConnectedStream and SetFlag read later. A registration made by SetFlag is not
// moved to the new id, so this belongs before SetFlag or after ClearFlag.
void QVLanStreamHub::SetRequestPeer(const talk_base::SocketAddress& peer, int channelId) {
  std::lock_guard<std::mutex> lock(m_PeerMutex);
  m_PeerAddress = peer;
  m_ChannelId = channelId;
}

QVStream* QVLanStreamHub::RequestConnectedStream(QVStream::OperationMode mode, unsigned channelType,
                                                 unsigned peerChannelType, int requestKind,
                                                 int* error) {
  // Any other kind opens a new channel even when the type is listed, and the new stream then comes
  // before the old one in lookups. The type is compared as given, without the mapping GetStream
  // applies.
  if (requestKind == 1) {
    std::lock_guard<std::mutex> lock(m_CacheMutex);
    for (const Entry& entry : m_Cache) {
      if (entry.type != channelType) continue;
      LOG(LS_VERBOSE) << "RequestConnectedStream: Providing cached stream";
      return entry.stream;
    }
  }
  talk_base::SocketAddress peer;
  {
    std::lock_guard<std::mutex> lock(m_PeerMutex);
    peer = m_PeerAddress;
  }
  const bool events = mode == QVStream::kOperationModeEvent;
  // Started before the exchange, so that a thread that cannot run costs no channel at the peer.
  if (events && !StartEventThread()) {
    if (error != nullptr) *error = -1;
    return nullptr;
  }
  // The exchange runs on the blocking manager, which no thread serves meanwhile: a
  // channel that fails is deleted here while no event thread dispatches it. Moved
  // to the event manager once it is ours, as an accepted channel is.
  int failure = QVLanChannelCreator::kChannelFailed;
  QVLanStream* stream = QVLanChannelCreator::CreateChannel(
      m_pBlockingManager, peer, m_ChannelId.load(), peerChannelType,
      static_cast<uint32_t>(requestKind), m_Options, &failure);
  if (stream == nullptr) {
    if (error != nullptr) *error = failure;
    return nullptr;
  }
  // Moved before it is listed: a stream found in the cache then has its final manager, by which
  // DisposeStream chooses the releasing thread.
  if (events) stream->GetSocket()->MoveToManager(m_pEventManager);
  CacheOwned(channelType, peer, stream);
  LOG(LS_VERBOSE) << "RequestConnectedStream: Providing new stream";
  return stream;
}

QVStream* QVLanStreamHub::RequestStream(unsigned channelType,
                                        const talk_base::SocketAddress& peer) {
  LOG(LS_VERBOSE) << "RequestConnectedStream: (" << peer.ToString() << ")";
  {
    std::lock_guard<std::mutex> lock(m_CacheMutex);
    for (const Entry& entry : m_Cache) {
      // Type and address must both match, so streams of one type to different peers can be listed
      // side by side.
      if (entry.type != channelType || entry.address != peer) continue;
      LOG(LS_VERBOSE) << "RequestConnectedStream: Providing cached stream";
      return entry.stream;
    }
  }
  QVLanStream* stream = CreateSocketStream(peer);
  if (stream == nullptr) return nullptr;
  CacheOwned(channelType, peer, stream);
  LOG(LS_VERBOSE) << "RequestConnectedStream: Providing new stream";
  return stream;
}

QVLanStream* QVLanStreamHub::CreateSocketStream(const talk_base::SocketAddress& peer) {
  QVAsyncSocket* socket = m_pBlockingManager->CreateAsyncSocket(SOCK_STREAM);
  if (socket == nullptr) {
    LOG(LS_ERROR) << "CreateSocketStream: Connect fail (no socket)";
    return nullptr;
  }
  // From here the stream owns the socket, so the failure return below deletes both.
  std::unique_ptr<QVLanStream> stream(new QVLanStream(socket, m_Options.stream));
  // Set before connecting, because TCP settles its window scaling in the handshake and a larger
  // receive buffer set later may not be fully used.
  SetSocketOptions(socket);
  socket->SetOption(talk_base::Socket::OPT_KEEPALIVE, 1);
  socket->SetOption(talk_base::Socket::OPT_KEEPIDLE, kKeepAliveSeconds);
  int error = 0;
  const auto wait = LanHubWaitOfMs(m_Options.hubConnectMs);
  const int result = stream->Connect(peer, &error, wait.first, wait.second);
  // Compared with kConnected and not with zero, since a time-out is 2 and would pass for success.
  if (result != QVLanStream::kConnected) {
    LOG(LS_ERROR) << "CreateSocketStream: Connect fail (result " << result << ", error " << error
                  << ")";
    return nullptr;
  }
  return stream.release();
}

bool QVLanStreamHub::StartHostServer(const talk_base::SocketAddress& address) {
  // Held to the end, so that two calls for one address cannot both pass the check below.
  std::lock_guard<std::mutex> lock(m_HostServerMutex);
  for (const auto& server : m_HostServers) {
    if (server.first == address) return false;
  }
  LOG(LS_INFO) << "Host server in port : " << address.ToString();
  QVAsyncSocket* socket = m_pBlockingManager->CreateAsyncSocket(SOCK_STREAM);
  if (socket == nullptr) {
    LOG(LS_ERROR) << "Create async socket error";
    return false;
  }
  // Has to come before Bind to have an effect; it lets the port be bound again while old
  // connections linger in TIME_WAIT.
  socket->SetOption(talk_base::Socket::OPT_REUSEADDR, 1);
  int answer = socket->Bind(address);
  if (answer != 0) {
    LOG(LS_ERROR) << "Host server bind error:" << answer << " (errno " << socket->GetError() << ")";
    delete socket;
    return false;
  }
  answer = socket->Listen(kHostServerBacklog);
  if (answer != 0) {
    LOG(LS_ERROR) << "Host server listen error:" << answer << " (errno " << socket->GetError()
                  << ")";
    delete socket;
    return false;
  }
  socket->SignalReadEvent.connect(sigc::mem_fun(*this, &QVLanStreamHub::OnAcceptEvent));
  // From here the list owns the listener; the failure exits above delete it themselves.
  m_HostServers.emplace_back(address, socket);
  return true;
}

void QVLanStreamHub::StopHostServer(const talk_base::SocketAddress& address) {
  QVAsyncSocket* socket = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_HostServerMutex);
    for (auto it = m_HostServers.begin(); it != m_HostServers.end(); ++it) {
      if (it->first != address) continue;
      socket = it->second;
      // Taken off the list before it is closed, so the destructor cannot delete it a second time.
      // Addresses are unique in the list, so the search ends here.
      m_HostServers.erase(it);
      break;
    }
  }
  if (socket == nullptr) return;
  LOG(LS_INFO) << "Host server - close";
  socket->Close();
  delete socket;
}

void QVLanStreamHub::OnAcceptEvent(talk_base::AsyncSocket* listener) {
  talk_base::SocketAddress remote;
  auto* accepted = static_cast<QVAsyncSocket*>(listener->Accept(&remote));
  if (accepted == nullptr) return;
  auto* stream = new QVLanStream(accepted, m_Options.stream);
  SetSocketOptions(accepted);
  LOG(LS_INFO) << "Host - OnAcceptEvent, adddr:" << remote.ToString();
  // Stands when no listener writes a type. HoldOn skips type 0, so such a connection is never
  // held.
  unsigned type = kDefaultHostStreamType;
  {
    std::lock_guard<std::recursive_mutex> lock(m_SignalLock);
    SignalHostStreamAccepted(stream, &type);
  }
  if (type == kRefusedHostStreamType) {
    LOG(LS_WARNING) << "Host - connection from " << remote.ToString() << " refused";
    // Deleted directly, because the hub has neither listed the stream nor taken a reference on it.
    // A listener that refuses must not keep the pointer.
    delete stream;
    return;
  }
  // Listed only after the signal, since the listener decides the type; during the signal GetStream
  // does not find the stream yet.
  CacheOwned(type, remote, stream);
}

bool QVLanStreamHub::CanAcceptChannel(QVAsyncSocket* socket, uint32_t channelType, uint32_t kind) {
  bool accept = false;
  QVStream::OperationMode mode = QVStream::kOperationModeBlocking;
  {
    std::lock_guard<std::recursive_mutex> lock(m_SignalLock);
    // Both answers are preset, so a request that no listener hears is refused.
    SignalChannelRequest(channelType, &accept, &mode, static_cast<int>(kind));
  }
  if (!accept) return false;
  // The socket moves once its stream exists (AcceptChannel), so that no event of
  // the new manager reaches it unheard.
  m_pAcceptingSocket = socket;
  m_AcceptingMode = mode;
  // The listener has already agreed at this point, so a hub that cannot serve the channel has to
  // tell it through SignalChannelLost before refusing.
  if (mode == QVStream::kOperationModeEvent && !StartEventThread()) {
    m_pAcceptingSocket = nullptr;
    std::lock_guard<std::recursive_mutex> lock(m_SignalLock);
    SignalChannelLost(channelType, static_cast<int>(kind));
    return false;
  }
  return true;
}

void QVLanStreamHub::ChannelNotDelivered(QVAsyncSocket* socket, uint32_t channelType,
                                         uint32_t kind) {
  // Forgets the chosen mode, so that a later socket at the same address cannot inherit it.
  if (socket == m_pAcceptingSocket) m_pAcceptingSocket = nullptr;
  std::lock_guard<std::recursive_mutex> lock(m_SignalLock);
  SignalChannelLost(channelType, static_cast<int>(kind));
}

void QVLanStreamHub::AcceptChannel(QVAsyncSocket* socket, uint32_t channelType, uint32_t kind) {
  // The mode counts only for the very socket CanAcceptChannel was asked about; any other is served
  // as blocking.
  const bool events =
      socket == m_pAcceptingSocket && m_AcceptingMode == QVStream::kOperationModeEvent;
  m_pAcceptingSocket = nullptr;
  auto* stream = new QVLanStream(socket, m_Options.stream);
  SetSocketOptions(socket);
  socket->MoveToManager(events ? m_pEventManager : m_pBlockingManager);
  const talk_base::SocketAddress remote = socket->GetRemoteAddress();
  // Listed before the signal, so a listener of SignalChannelAccepted can already find the stream
  // with GetStream.
  CacheOwned(channelType, remote, stream);
  LOG(LS_INFO) << "Host - Accept Channel Create Request, adddr:" << remote.ToString()
               << ", Channel type:" << channelType << "---Size:" << GetCacheSize();
  std::lock_guard<std::recursive_mutex> lock(m_SignalLock);
  SignalChannelAccepted(stream, channelType, static_cast<int>(kind));
}

bool QVLanStreamHub::SetFlag() {
  // Set even when the registration below fails, so IsFlagSet tells that SetFlag was called, not
  // that channels can arrive.
  m_bFlag = true;
  // A host-side hub takes its peer's channels from BindPeer on.
  if (m_bRegistered.load() || m_bFlagRegistered.load()) return true;
  const int channelId = m_ChannelId.load();
  uint32_t peerIp = 0;
  {
    std::lock_guard<std::mutex> lock(m_PeerMutex);
    peerIp = m_PeerAddress.ip();
  }
  // A requesting hub takes the peer's channels only while a user waits for them,
  // under the peer's id and from the peer's address: the id is the peer's counter,
  // so at any other time it must not shadow a hub this host hosts under it.
  if (channelId == 0 || peerIp == 0) return false;
  if (!QVLanChannelCreator::RegisterCurrentAcceptor(channelId, this, peerIp)) {
    LOG(LS_ERROR) << "SetFlag: channel id " << channelId
                  << " is taken: the peer's channels cannot be taken";
    return false;
  }
  // Kept apart from m_bRegistered so that ClearFlag takes back only what SetFlag registered and
  // leaves a BindPeer registration in place.
  m_bFlagRegistered = true;
  return true;
}

bool QVLanStreamHub::ClearFlag() {
  m_bFlag = false;
  if (m_bFlagRegistered.exchange(false)) {
    // The id is read anew, so it must still be the one SetFlag registered under.
    QVLanChannelCreator::UnregisterCurrentAcceptor(m_ChannelId.load(), this);
  }
  return true;
}

bool QVLanStreamHub::AddStream(unsigned channelType, QVStream* stream) {
  if (stream == nullptr) return false;
  std::lock_guard<std::mutex> lock(m_CacheMutex);
  for (const Entry& entry : m_Cache) {
    if (entry.type == channelType && entry.stream == stream) return false;
  }
  // The empty address keeps the entry from matching a real peer in RequestStream, and false marks
  // that the hub holds no reference.
  m_Cache.push_front(Entry{channelType, talk_base::SocketAddress(), stream, false});
  return true;
}

bool QVLanStreamHub::RemoveStream(unsigned channelType, QVStream* stream) {
  std::lock_guard<std::mutex> lock(m_CacheMutex);
  for (auto it = m_Cache.begin(); it != m_Cache.end(); ++it) {
    // The pair must match exactly, so the same stream listed under another type stays listed,
    // unlike with Unlist.
    if (it->type != channelType || it->stream != stream) continue;
    m_Cache.erase(it);
    return true;
  }
  return false;
}

void QVLanStreamHub::OnTransporterDelay(bool over) {
  std::lock_guard<std::recursive_mutex> lock(m_SignalLock);
  SignalOverAliveResponeDelayThreshold(over);
}

void QVLanStreamHub::OnTransporterPeerEnded() {
  std::lock_guard<std::recursive_mutex> lock(m_SignalLock);
  SignalPeerEndedSession();
}

bool QVLanStreamHub::StartEventThread() {
  std::lock_guard<std::mutex> lock(m_ThreadMutex);
  // The thread object is made once and kept even when Start fails, so the next call tries to start
  // the same one again.
  if (!m_pEventThread) {
    m_pEventThread = std::make_unique<TransporterThread>(m_pEventManager, m_Options.clock);
  }
  if (m_pEventThread->running()) return true;
  if (!m_pEventThread->Start()) {
    LOG(LS_ERROR) << "QVLanStreamHub: the event thread did not start";
    return false;
  }
  return true;
}

TransporterThread* QVLanStreamHub::GetEventThread() {
  std::lock_guard<std::mutex> lock(m_ThreadMutex);
  // The pointer stays good until the hub's destructor, the one place that takes the thread out of
  // the member.
  return m_pEventThread.get();
}

QVScheduler* QVLanStreamHub::GetEventScheduler() {
  TransporterThread* thread = GetEventThread();
  return thread != nullptr ? thread->scheduler() : nullptr;
}

size_t QVLanStreamHub::GetCacheSize() {
  std::lock_guard<std::mutex> lock(m_CacheMutex);
  return m_Cache.size();
}

void QVLanStreamHub::CacheOwned(unsigned type, const talk_base::SocketAddress& address,
                                QVLanStream* stream) {
  // The hub's own reference, let go in DisposeStream.
  stream->AddRef();
  std::lock_guard<std::mutex> lock(m_CacheMutex);
  m_Cache.push_front(Entry{type, address, stream, true});
}

void QVLanStreamHub::DisposeStream(QVStream* stream) {
  auto* lan = dynamic_cast<QVLanStream*>(stream);
  // A stream without a socket, on the blocking manager or of another class has no tie to the event
  // thread and is released on the caller's thread.
  if (lan != nullptr && lan->GetSocket() != nullptr &&
      lan->GetSocket()->manager() == m_pEventManager) {
    std::lock_guard<std::mutex> lock(m_ThreadMutex);
    // The mutex stays locked through Dispose, so the destructor cannot take the thread away after
    // the check. On the event thread itself no hand-over is needed and the release below runs at
    // once.
    if (m_pEventThread && m_pEventThread->running() && !m_pEventThread->IsOwnThread()) {
      m_pEventThread->Dispose(new LanHubStreamDisposal(stream));
      return;
    }
  }
  stream->Release();
}

void QVLanStreamHub::SetSocketOptions(QVAsyncSocket* socket) {
  // Turns off Nagle's algorithm, so small messages are not held back until earlier data is
  // acknowledged.
  socket->SetOption(talk_base::Socket::OPT_NODELAY, 1);
  socket->SetOption(talk_base::Socket::OPT_SNDBUF, kBufferSize);
  socket->SetOption(talk_base::Socket::OPT_RCVBUF, kBufferSize);
}
