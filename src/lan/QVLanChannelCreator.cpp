/*
 * Carries out both ends of the handshake that opens a LAN channel. CreateChannel is the asking
 * end: it connects, writes a request and waits for a status, blocking its caller. The serving end
 * keeps each accepted connection in m_Pending until its request is whole, then looks up the
 * acceptor registered under the channel id and hands the socket over or refuses it. Messages the
 * creator posts to itself name requests by serial, since an entry may be gone when one arrives.
 * Process-wide state holds the current creator, and where both locks are held the process lock is
 * taken before an acceptor lock.
 */
#include "lan/QVLanChannelCreator.h"

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <utility>
#include <vector>

#include "base/Logging.h"
#include "base/TypedMessageData.h"
#include "core/ClockFacility.h"
#include "core/QVAsyncSocket.h"
#include "core/QVSocketManager.h"
#include "core/QVSystemTick.h"
#include "lan/QVLanChannelAcceptor.h"
#include "wire/QVLanChannelRequest.h"
#include "wire/QVLanChannelRequestReader.h"
#include "lan/QVLanStream.h"

namespace {

// Messages of the creator to itself.
enum LanCreatorMessage : uint32_t {
  // A request's deadline may have passed (data: its serial).
  kLanCreatorCheckDeadline = 1,
  // An acceptor was registered while requests wait for one.
  kLanCreatorAcceptorAdded = 2,
  // A request has arrived whole (data: its serial).
  kLanCreatorDecide = 3,
};

// The counter starts at 1 because IsIssued treats 0 as no id. Once receptionStarted is set,
// creators are no longer made on demand.
struct LanCreatorProcessState {
  std::atomic<uint32_t> counter{1};
  std::mutex mutex;
  QVLanChannelCreator* current = nullptr;  // guarded by mutex
  bool receptionStarted = false;           // guarded by mutex
};

LanCreatorProcessState& LanCreatorState() {
  // A function-local static is initialised exactly once, whichever thread arrives first.
  static LanCreatorProcessState state;
  return state;
}

// A (seconds, microseconds) pair from milliseconds.
std::pair<int, int> LanCreatorWaitOfMs(int ms) {
  // A negative wait is passed on as -1 seconds instead of being split; 2500 ms becomes {2,
  // 500000}.
  if (ms < 0) return {-1, 0};
  return {ms / 1000, (ms % 1000) * 1000};
}

}  // namespace

// One connection whose request is being read or waits for its acceptor.
struct QVLanChannelCreator::PendingRequest {
  // Serials are not reused within a creator, so a late message finds nothing rather than a newer
  // request, which a pointer could not guarantee.
  uint64_t serial = 0;
  std::unique_ptr<QVLanStream> stream;
  // Decide compares this with the address the acceptor admits.
  uint32_t peerIp = 0;
  QVLanChannelRequestReader reader;
  // Fixed when the connection is accepted and not extended by arriving bytes, so a peer sending
  // slowly cannot hold its place longer.
  uint64_t readDeadlineMs = 0;
  // Set while the request waits for its acceptor, until acceptorDeadlineMs.
  bool waitingForAcceptor = false;
  uint64_t acceptorDeadlineMs = 0;
};

QVLanChannelCreator::QVLanChannelCreator(const QVLanDomainOptions& options)
    : m_Options(options), m_pSocketManager(new QVSocketManager()) {
  // The thread's message loop then also serves this manager's sockets, which brings accept and
  // read events to the creator's own thread.
  set_socketserver(m_pSocketManager);
  SetName("QVLanChannelCreator", nullptr);
}

QVLanChannelCreator::~QVLanChannelCreator() {
  // The thread has to end first, because it uses the pending list and the listener released below.
  Stop();
  // Run closed the pending requests when the thread ran; never started, it has none.
  m_Pending.clear();
  delete m_pListener;
  m_pListener = nullptr;
}

// ---- Process-wide ----

uint32_t QVLanChannelCreator::NextChannelId() { return LanCreatorState().counter.fetch_add(1); }

// Makes a creator on demand until a reception has been started; after that it returns null if the
// current one was released. The caller does not own the result: ReleaseChannelCreator, or another
// creator's StartReception, deletes it.
QVLanChannelCreator* QVLanChannelCreator::GetChannelCreator() {
  LanCreatorProcessState& state = LanCreatorState();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.current == nullptr && !state.receptionStarted) {
    state.current = new QVLanChannelCreator();
  }
  return state.current;
}

void QVLanChannelCreator::ReleaseChannelCreator() {
  QVLanChannelCreator* creator = nullptr;
  {
    LanCreatorProcessState& state = LanCreatorState();
    std::lock_guard<std::mutex> lock(state.mutex);
    // Emptying the slot under the lock means that of two simultaneous releases only one gets the
    // creator to delete.
    std::swap(creator, state.current);
  }
  // Outside the process lock: the thread may be handing a channel over.
  if (creator != nullptr) {
    creator->Stop();
    delete creator;
  }
}

bool QVLanChannelCreator::RegisterCurrentAcceptor(int32_t id, QVLanChannelAcceptor* acceptor,
                                                  uint32_t admittedIp) {
  LanCreatorProcessState& state = LanCreatorState();
  // Held throughout the registration, so the creator cannot be released and deleted in between.
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.current == nullptr && !state.receptionStarted) {
    state.current = new QVLanChannelCreator();
  }
  if (state.current == nullptr) return false;
  return state.current->RegisterAcceptor(id, acceptor, admittedIp);
}

void QVLanChannelCreator::UnregisterCurrentAcceptor(int32_t id, QVLanChannelAcceptor* acceptor) {
  LanCreatorProcessState& state = LanCreatorState();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.current != nullptr) state.current->UnregisterAcceptor(id, acceptor);
}

int QVLanChannelCreator::CurrentChannelPort() {
  LanCreatorProcessState& state = LanCreatorState();
  std::lock_guard<std::mutex> lock(state.mutex);
  // Without a listener the answer is 0, although m_ChannelPort may already hold a port that was
  // asked for but not bound.
  if (state.current == nullptr || state.current->m_pListener == nullptr) return 0;
  return state.current->m_ChannelPort;
}

void QVLanChannelCreator::ResetForTesting() {
  // Called before the lock is taken, since it locks the same non-recursive mutex itself.
  ReleaseChannelCreator();
  LanCreatorProcessState& state = LanCreatorState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.receptionStarted = false;
  state.counter = 1;
}

// Tells whether this process has handed the id out. With the counter at 5, ids 1 to 4 are issued
// and 5 is not; the comparison is unsigned, so a negative id counts as a very large one.
bool QVLanChannelCreator::IsIssued(int32_t id) {
  const uint32_t value = static_cast<uint32_t>(id);
  return value != 0 && value < LanCreatorState().counter.load();
}

// The caller owns the returned stream. Null means failure, and |failure| then separates a refusal
// by the peer from everything else. The call can block for the connect, write and answer waits one
// after the other.
QVLanStream* QVLanChannelCreator::CreateChannel(QVSocketManager* manager,
                                                const talk_base::SocketAddress& peer, int32_t id,
                                                uint32_t channelType, uint32_t kind,
                                                const QVLanDomainOptions& options,
                                                int* failure) {
  // Preset for all the early returns. It is not cleared on success, so it has meaning only when
  // null is returned.
  if (failure != nullptr) *failure = kChannelFailed;
  if (manager == nullptr) manager = DefaultSocketManager();
  QVAsyncSocket* socket = manager->CreateAsyncSocket(SOCK_STREAM);
  if (socket == nullptr) {
    LOG(LS_ERROR) << "CreateChannel: Create aync socket fail";
    return nullptr;
  }
  // Every early return below deletes the stream through this pointer; only the release at the end
  // passes it on.
  std::unique_ptr<QVLanStream> stream(new QVLanStream(socket, options.stream));
  socket->SetOption(talk_base::Socket::OPT_NODELAY, 1);
  socket->SetOption(talk_base::Socket::OPT_KEEPALIVE, 1);
  socket->SetOption(talk_base::Socket::OPT_KEEPIDLE, kChannelKeepAliveSeconds);
  // Buffer sizes are set before connecting because TCP settles its window scaling during the
  // handshake.
  socket->SetOption(talk_base::Socket::OPT_RCVBUF, kChannelBufferSize);
  socket->SetOption(talk_base::Socket::OPT_SNDBUF, kChannelBufferSize);

  int error = 0;
  const auto connectWait = LanCreatorWaitOfMs(options.channelConnectMs);
  if (stream->Connect(peer, &error, connectWait.first, connectWait.second) !=
      QVLanStream::kConnected) {
    LOG(LS_ERROR) << "CreateChannel: Connect fail";
    return nullptr;
  }

  QVLanChannelRequest request;
  request.ChannelId = id;
  request.ChannelType = channelType;
  request.Kind = kind;
  const auto bytes = request.ToBytes();
  const auto writeWait = LanCreatorWaitOfMs(options.channelRequestWriteMs);
  if (stream->WriteWithTimeout(bytes.data(), bytes.size(), nullptr, &error, writeWait.first,
                               writeWait.second) != talk_base::SR_SUCCESS) {
    LOG(LS_ERROR) << "CreateChannel: Channel Creator - Send request error";
    return nullptr;
  }

  uint8_t answer[QVLanChannelRequest::kAnswerSize] = {};
  // The peer may hold its answer back for its own acceptorWaitMs while no acceptor is registered,
  // so this wait needs to be longer than that.
  const auto readWait = LanCreatorWaitOfMs(options.channelAnswerReadMs);
  if (stream->ReadWithTimeout(answer, sizeof(answer), nullptr, &error, readWait.first,
                              readWait.second) != talk_base::SR_SUCCESS) {
    LOG(LS_ERROR) << "CreateChannel: Channel Creator -  Read response error";
    return nullptr;
  }
  const uint16_t status = QVLanChannelRequest::AnswerStatus(answer);
  // Any status other than accepted is reported as a refusal by the peer, whatever its code.
  if (status != kQVChannelAccepted) {
    LOG(LS_ERROR) << "CreateChannel: Channel Creator - Peer responses error, code:" << status;
    if (failure != nullptr) *failure = kChannelRefusedByPeer;
    return nullptr;
  }
  return stream.release();
}

// ---- One creator ----

bool QVLanChannelCreator::StartReception(int port) {
  m_ChannelPort = port;
  uint32_t ip = 0;
  if (!talk_base::SocketAddress::StringToIP(m_Options.listenAddress, &ip)) {
    LOG(LS_ERROR) << "StartReception: Channel Creator Reception listen on " << port
                  << " Failed (no IPv4 listen address)";
    return false;
  }
  m_ListenAddress = talk_base::SocketAddress(ip, port);
  {
    LanCreatorProcessState& state = LanCreatorState();
    std::lock_guard<std::mutex> lock(state.mutex);
    // Set before the listener exists and kept if listening fails, so from here on
    // GetChannelCreator makes no creator by itself.
    state.receptionStarted = true;
  }
  QVAsyncSocket* listener = m_pSocketManager->CreateAsyncSocket(SOCK_STREAM);
  if (listener == nullptr) return false;
  // Failing here is only logged; whether the port can be used is settled by Bind.
  if (listener->SetOption(talk_base::Socket::OPT_REUSEADDR, 1) != 0) {
    LOG(LS_ERROR) << "StartReception: Set socket option - set OPT_REUSEADDR failed!!!";
  }
  // Done before the current creator is replaced, so a failure leaves that one in place with its
  // acceptors.
  if (listener->Bind(m_ListenAddress) != 0 || listener->Listen(kListenBacklog) != 0) {
    delete listener;
    LOG(LS_ERROR) << "StartReception: Channel Creator Reception listen on " << port << " Failed";
    return false;
  }
  delete m_pListener;
  m_pListener = listener;
  // When port 0 was asked for, this is where the port chosen by the system becomes known.
  m_ChannelPort = listener->GetLocalAddress().port();
  m_pListener->SignalReadEvent.connect(sigc::mem_fun(*this, &QVLanChannelCreator::OnAcceptEvent));

  QVLanChannelCreator* previous = nullptr;
  {
    LanCreatorProcessState& state = LanCreatorState();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.current != this) previous = state.current;
    state.current = this;
    if (previous != nullptr) {
      // Hubs registered with the creator made before the reception keep their ids.
      std::lock_guard<std::recursive_mutex> theirs(previous->m_AcceptorLock);
      // With both acceptor locks and the process lock held, no registration can slip into the old
      // map while it is being emptied.
      std::lock_guard<std::recursive_mutex> mine(m_AcceptorLock);
      // insert keeps an entry this creator already has under the same id.
      m_Acceptors.insert(previous->m_Acceptors.begin(), previous->m_Acceptors.end());
      previous->m_Acceptors.clear();
    }
  }
  if (previous != nullptr) {
    // Joined only after the locks are gone, because its thread may need its acceptor lock to
    // finish. Requests still pending there are dropped with it.
    previous->Stop();
    delete previous;
  }
  LOG(LS_INFO) << "StartReception: Channel creator listens on " << m_ChannelPort;
  return true;
}

int QVLanChannelCreator::GetChannelPort() const { return m_ChannelPort; }

bool QVLanChannelCreator::RegisterAcceptor(int32_t id, QVLanChannelAcceptor* acceptor,
                                           uint32_t admittedIp) {
  std::lock_guard<std::recursive_mutex> lock(m_AcceptorLock);
  // emplace leaves an existing entry alone, so a second registration under an id returns false and
  // the first stays.
  if (!m_Acceptors.emplace(id, AcceptorEntry{acceptor, admittedIp}).second) return false;
  // Decide looks up the id and raises this count under the same lock, so a registration is either
  // found there or sees the count here. It is posted because m_Pending belongs to the creator's
  // thread, while callers may be on another.
  if (m_WaitingRequests > 0) {
    Post(this, kLanCreatorAcceptorAdded);
  }
  return true;
}

void QVLanChannelCreator::UnregisterAcceptor(int32_t id, QVLanChannelAcceptor* acceptor) {
  // Decide holds this lock while it calls an acceptor, so a caller on another thread waits for
  // that call to end. After this returns, the creator no longer calls the removed acceptor for
  // this id.
  std::lock_guard<std::recursive_mutex> lock(m_AcceptorLock);
  auto it = m_Acceptors.find(id);
  // Comparing the pointer keeps a late call by a former owner from removing whoever holds the id
  // now.
  if (it != m_Acceptors.end() && it->second.acceptor == acceptor) m_Acceptors.erase(it);
}

void QVLanChannelCreator::Stop() {
  LOG(LS_INFO) << "Stop: test shutdown socket!";
  if (m_pListener != nullptr && m_pListener->descriptor() >= 0) {
    ::shutdown(m_pListener->descriptor(), SHUT_RDWR);
  }
  // Ends the message loop and joins the thread, including the clean-up at the end of Run.
  talk_base::Thread::Stop();
}

void QVLanChannelCreator::Run() {
  ProcessMessages(talk_base::kForever);
  // The sockets go on this thread, which serves their manager.
  m_Pending.clear();
  // Clearing the list bypasses Drop, which otherwise keeps this count in step.
  m_WaitingRequests = 0;
  LOG(LS_INFO) << "Run: Channel creator quit msg loop!";
}

void QVLanChannelCreator::OnMessage(talk_base::Message* msg) {
  QV_DCHECK_RUN_ON(&m_ThreadChecker);
  if (msg->message_id == kLanCreatorCheckDeadline) {
    const uint64_t serial = static_cast<talk_base::TypedMessageData<uint64_t>*>(msg->pdata)->data();
    PendingRequest* entry = FindPending(serial);
    // Deadline messages are not cancelled when a request is settled; they simply find no entry.
    if (entry == nullptr) return;
    const uint64_t now = NowMs();
    if (entry->waitingForAcceptor) {
      // The check set for the read deadline can arrive during the acceptor wait. With a request
      // whole at 100, a read limit of 5000 and an acceptor wait of 10000, the check at 5000 finds
      // the deadline 10100 and is posted again for 5100 ms later.
      if (now < entry->acceptorDeadlineMs) {
        ScheduleCheck(serial, entry->acceptorDeadlineMs);
        return;
      }
      LOG(LS_ERROR) << "OnMessage: Channel Creator - acceptor not exist (id "
                    << entry->reader.request().ChannelId << ")";
      Refuse(entry);
      return;
    }
    // Whole in time: its decision is already on its way.
    if (entry->reader.state() == QVLanChannelRequestReader::kComplete) return;
    // A check that comes early is set again rather than counted as a timeout.
    if (now < entry->readDeadlineMs) {
      ScheduleCheck(serial, entry->readDeadlineMs);
      return;
    }
    LOG(LS_ERROR) << "OnMessage: Channel Creator - Read request error (not whole in "
                  << m_Options.channelRequestReadMs << " ms)";
    Refuse(entry);
  } else if (msg->message_id == kLanCreatorDecide) {
    const uint64_t serial = static_cast<talk_base::TypedMessageData<uint64_t>*>(msg->pdata)->data();
    // ReadPending can post this more than once for a request if further events arrive first. The
    // later message finds no entry, or one already waiting, which is merely looked up again.
    if (PendingRequest* entry = FindPending(serial)) Decide(entry);
  } else if (msg->message_id == kLanCreatorAcceptorAdded) {
    // Decide may drop entries: walk a copy of the serials.
    std::vector<uint64_t> waiting;
    for (const auto& entry : m_Pending) {
      if (entry->waitingForAcceptor) waiting.push_back(entry->serial);
    }
    for (uint64_t serial : waiting) {
      if (PendingRequest* entry = FindPending(serial)) Decide(entry);
    }
  }
}

void QVLanChannelCreator::OnAcceptEvent(talk_base::AsyncSocket* socket) {
  QV_DCHECK_RUN_ON(&m_ThreadChecker);
  talk_base::SocketAddress peer;
  // The cast relies on the listener having come from this creator's QVSocketManager.
  auto* accepted = static_cast<QVAsyncSocket*>(socket->Accept(&peer));
  if (accepted == nullptr) return;
  accepted->SetOption(talk_base::Socket::OPT_NODELAY, 1);
  accepted->SetOption(talk_base::Socket::OPT_SNDBUF, kChannelBufferSize);
  accepted->SetOption(talk_base::Socket::OPT_RCVBUF, kChannelBufferSize);

  // A full list makes room by closing its oldest connection without an answer, so peers that
  // connect and stay silent cannot keep new ones out.
  if (static_cast<int>(m_Pending.size()) >= m_Options.maxPendingChannelRequests) {
    if (!m_LimitLogged) {
      LOG(LS_WARNING) << "OnAcceptEvent: " << m_Pending.size()
                      << " channel requests pending, closing the oldest";
      m_LimitLogged = true;
    }
    Drop(m_Pending.front().get());
  } else {
    // Finding room again re-arms the warning, so each spell of overflow is logged once.
    m_LimitLogged = false;
  }

  auto entry = std::make_unique<PendingRequest>();
  entry->serial = m_NextSerial++;
  entry->stream.reset(new QVLanStream(accepted, m_Options.stream));
  entry->peerIp = peer.ip();
  entry->readDeadlineMs = NowMs() + static_cast<uint64_t>(m_Options.channelRequestReadMs);
  const uint64_t serial = entry->serial;
  entry->stream->SignalEvent.connect(
      [this, serial](talk_base::StreamInterface*, int events, int) {
        OnPendingEvent(serial, events);
      });
  // The entry lives on the heap, so this pointer stays valid when its owner moves into the list.
  PendingRequest* raw = entry.get();
  m_Pending.push_back(std::move(entry));
  // Scheduled before reading, because ReadPending may drop the entry and |raw| would then dangle.
  ScheduleCheck(serial, raw->readDeadlineMs);
  // Bytes may be there already; a request that came whole is decided at once.
  ReadPending(raw);
}

void QVLanChannelCreator::OnPendingEvent(uint64_t serial, int events) {
  QV_DCHECK_RUN_ON(&m_ThreadChecker);
  PendingRequest* entry = FindPending(serial);
  if (entry == nullptr) return;
  if (entry->waitingForAcceptor) {
    // Nothing more is read while the request waits; a closed peer gives it up.
    if (events & talk_base::SE_CLOSE) Drop(entry);
    return;
  }
  // A close also leads to a read: the last bytes of the request may still be buffered ahead of it.
  if (events & (talk_base::SE_READ | talk_base::SE_CLOSE)) ReadPending(entry);
}

void QVLanChannelCreator::ReadPending(PendingRequest* entry) {
  uint8_t buffer[QVLanChannelRequest::kSize];
  while (entry->reader.state() == QVLanChannelRequestReader::kNeedMore) {
    size_t got = 0;
    int error = 0;
    // Reading no more than Missing() leaves whatever follows the request in the socket, where the
    // channel's new owner will find it.
    const talk_base::StreamResult result =
        entry->stream->Read(buffer, entry->reader.Missing(), &got, &error);
    // The reader keeps the part received so far, and the next event continues from there.
    if (result == talk_base::SR_BLOCK) return;
    if (result != talk_base::SR_SUCCESS) {
      LOG(LS_INFO) << "ReadPending: the peer left before its channel request was whole (error "
                   << error << ")";
      Drop(entry);
      return;
    }
    entry->reader.Feed(buffer, got);
  }
  // A malformed request still gets a refusal, unlike a peer that has left, whose entry is just
  // dropped.
  if (entry->reader.state() == QVLanChannelRequestReader::kRefused) {
    LOG(LS_WARNING) << "ReadPending: channel request refused: " << entry->reader.refusal();
    Refuse(entry);
    return;
  }
  // Decided outside the socket manager's dispatch, whose lock the acceptors take
  // when they move the socket: the acceptor lock always comes first.
  Post(this, kLanCreatorDecide, new talk_base::TypedMessageData<uint64_t>(entry->serial));
}

void QVLanChannelCreator::Decide(PendingRequest* entry) {
  const QVLanChannelRequest& request = entry->reader.request();
  // Held from the lookup through the calls to the acceptor, so it cannot be unregistered in
  // between. Refusals are sent after unlocking because sending may block; the acceptance goes out
  // under the lock, so a registration may have to wait for it.
  std::unique_lock<std::recursive_mutex> lock(m_AcceptorLock);
  auto it = m_Acceptors.find(request.ChannelId);
  if (it == m_Acceptors.end()) {
    // Only an id issued by this process is worth waiting for; an unknown one is refused at once.
    if (!entry->waitingForAcceptor && IsIssued(request.ChannelId)) {
      // The host may answer the peer before its hub registers under the id.
      entry->waitingForAcceptor = true;
      entry->acceptorDeadlineMs = NowMs() + static_cast<uint64_t>(m_Options.acceptorWaitMs);
      ++m_WaitingRequests;
      lock.unlock();
      ScheduleCheck(entry->serial, entry->acceptorDeadlineMs);
      return;
    }
    if (entry->waitingForAcceptor) return;  // another id was registered: go on waiting
    lock.unlock();
    LOG(LS_ERROR) << "Decide: Channel Creator - acceptor not exist (id " << request.ChannelId
                  << ")";
    Refuse(entry);
    return;
  }
  if (entry->waitingForAcceptor) {
    // Cleared together with the count, so the Drop that follows does not subtract this request a
    // second time.
    entry->waitingForAcceptor = false;
    --m_WaitingRequests;
  }
  // Copied because the lock is recursive: an acceptor that changes the map during its call could
  // invalidate the iterator.
  const AcceptorEntry acceptor = it->second;
  // An admitted address of 0 admits nobody. The peer gets the same refusal as for an unknown id.
  if (acceptor.admittedIp == 0 || acceptor.admittedIp != entry->peerIp) {
    lock.unlock();
    LOG(LS_ERROR) << "Decide: Channel Creator - acceptor not exist (id " << request.ChannelId
                  << " from " << talk_base::SocketAddress::IPToString(entry->peerIp) << ")";
    Refuse(entry);
    return;
  }
  // The socket leaves the stream before the acceptor sees it: once the acceptor
  // moves it to another manager, its events come from another thread.
  std::unique_ptr<QVAsyncSocket> socket(entry->stream->DetachSocket());
  // The socket may change managers in this call, but the unique_ptr here still owns it until
  // AcceptChannel.
  if (!acceptor.acceptor->CanAcceptChannel(socket.get(), request.ChannelType, request.Kind)) {
    lock.unlock();
    SendAnswer(socket.get(), kQVChannelRefused);
  } else if (!SendAnswer(socket.get(), kQVChannelAccepted)) {
    // A channel whose peer never heard the acceptance is closed, not handed on; its
    // acceptor, which counted on it, hears so.
    acceptor.acceptor->ChannelNotDelivered(socket.get(), request.ChannelType, request.Kind);
    lock.unlock();
  } else {
    acceptor.acceptor->AcceptChannel(socket.release(), request.ChannelType, request.Kind);
    lock.unlock();
  }
  // Closes a socket that was refused or whose acceptance could not be sent; after AcceptChannel
  // the pointer is already empty.
  socket.reset();
  Drop(entry);
}

void QVLanChannelCreator::Refuse(PendingRequest* entry) {
  // The result of the send is ignored, since the entry goes either way. The creator's thread may
  // be held here for up to channelRequestWriteMs.
  if (entry->stream && entry->stream->GetSocket() != nullptr) {
    SendAnswer(entry->stream->GetSocket(), kQVChannelRefused);
  }
  Drop(entry);
}

bool QVLanChannelCreator::SendAnswer(QVSocket* socket, uint16_t status) {
  const auto answer = QVLanChannelRequest::AnswerBytes(status);
  const auto wait = LanCreatorWaitOfMs(m_Options.channelRequestWriteMs);
  // Sends on the bare socket because Decide has already detached it from its stream.
  if (QVLanStream::SendOnSocket(socket, answer.data(), answer.size(), wait.first, wait.second,
                                nullptr, nullptr) == QVLanStream::kSendDone) {
    return true;
  }
  LOG(LS_INFO) << "SendAnswer: SendChannelCreateResponse: Channel Creator - Send reponse error";
  return false;
}

void QVLanChannelCreator::Drop(PendingRequest* entry) {
  for (auto it = m_Pending.begin(); it != m_Pending.end(); ++it) {
    if (it->get() != entry) continue;
    if (entry->waitingForAcceptor) --m_WaitingRequests;
    // Deletion is left to the message loop, as Drop may be running inside a signal of this very
    // stream.
    if (entry->stream) Dispose(entry->stream.release());
    // Frees |entry|, so callers must not touch it after Drop returns.
    m_Pending.erase(it);
    return;
  }
}

// A linear search is enough, as maxPendingChannelRequests keeps the list short.
QVLanChannelCreator::PendingRequest* QVLanChannelCreator::FindPending(uint64_t serial) {
  for (const auto& entry : m_Pending) {
    if (entry->serial == serial) return entry.get();
  }
  return nullptr;
}

void QVLanChannelCreator::ScheduleCheck(uint64_t serial, uint64_t deadlineMs) {
  const uint64_t now = NowMs();
  // Tested before subtracting because the values are unsigned: a deadline of 1000 at time 1200
  // gives 0, not a huge delay.
  const int delay = deadlineMs > now ? static_cast<int>(deadlineMs - now) : 0;
  PostDelayed(delay, this, kLanCreatorCheckDeadline,
              new talk_base::TypedMessageData<uint64_t>(serial));
}

// Prefers the clock in the options, then the process's clock facility, then the steady clock,
// which does not jump when the wall time is set. Deadlines are compared with later calls, so they
// hold only while the same source keeps answering.
uint64_t QVLanChannelCreator::NowMs() const {
  if (m_Options.clock != nullptr) return m_Options.clock->NowMs();
  if (QVSystemTick* clock = GetClockFacility()) return clock->NowMs();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}
