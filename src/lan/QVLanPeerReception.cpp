/*
 * Accepts connections on one listening socket and keeps each in a waiting list until its first
 * message can be read in one go, then lends its stream to the signal's listeners. Accepting,
 * looking and serving run on the reception thread, so the list needs no lock. Look decides what
 * becomes of a connection; the messages it posts carry a serial rather than a pointer, and Find
 * turns that back into an entry, or null if the entry has gone meanwhile. Start builds the parts
 * in order of dependence, and Undo takes them down both for a failed Start and for Stop.
 */
#include "lan/QVLanPeerReception.h"

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>
#include <utility>

#include "base/Logging.h"
#include "base/Thread.h"
#include "base/TypedMessageData.h"
#include "core/QVAsyncSocket.h"
#include "core/QVSocketManager.h"
#include "lan/QVLanAdvertiser.h"
#include "lan/QVLanChannelCreator.h"
#include "lan/QVLanDomain.h"
#include "lan/QVLanStream.h"
#include "wire/QVPacketHeader.h"

namespace {

// Messages of the reception to itself (data: a connection's serial).
enum LanReceptionMessage : uint32_t {
  // A connection's first message has arrived whole.
  kLanReceptionServe = 1,
  // A connection's wait is over.
  kLanReceptionDeadline = 2,
  // Look at a connection's bytes again.
  kLanReceptionLook = 3,
};

// How often a connection whose message has begun is looked at again: its bytes
// are only peeked, so the socket would report them again at once.
constexpr int kLanReceptionLookMs = 20;

}  // namespace

// A connection waiting for its first message.
struct QVLanPeerReception::Incoming {
  // Names the entry in posted messages and stream events. Serials count up from 1 and are not
  // handed out again, so a late message for a dropped entry finds nothing.
  uint64_t serial = 0;
  // Null once Serve has moved it out, which tells Drop to leave the stream alone.
  std::unique_ptr<QVLanStream> stream;
  uint32_t peerIp = 0;
  // Set when Serve has been posted; from then on events, later looks and the deadline pass the
  // entry over.
  bool whole = false;
  // A later look is on its way.
  bool lookPosted = false;
};

QVLanPeerReception::QVLanPeerReception(QVLanDomain* domain, const QVLanDomainOptions& options)
    : QVPeerReception(domain), m_pLanDomain(domain), m_Options(options) {}

QVLanPeerReception::~QVLanPeerReception() {
  LOG(LS_INFO) << "Lan domain - receiption descruct!!!";
  Stop();
}

// Only stores the address. A listen address that does not parse becomes 0, the wildcard address,
// so the listener then takes connections on every interface.
bool QVLanPeerReception::Init(int port) {
  LOG(LS_INFO) << "Init: Peer Reception init";
  uint32_t ip = 0;
  if (!talk_base::SocketAddress::StringToIP(m_Options.listenAddress, &ip)) ip = 0;
  m_ListenAddress = talk_base::SocketAddress(ip, port);
  return true;
}

// m_pThread marks a started reception. Each failure after its creation goes through Undo, which
// resets it, so a failed Start can be tried again.
bool QVLanPeerReception::Start() {
  if (m_pThread) return true;
  LOG(LS_INFO) << "Lan domain - receiption start";
  // Checked before anything is created, so this return has nothing to undo.
  if (QVLanChannelCreator::CurrentChannelPort() != 0) {
    // Its acceptors would be lost to a creator of ours.
    LOG(LS_ERROR) << "Lan domain - a channel creator already listens on "
                  << QVLanChannelCreator::CurrentChannelPort() << ": the reception does not start";
    return false;
  }
  m_pSocketManager = std::make_unique<QVSocketManager>();
  m_pThread = std::make_unique<talk_base::Thread>(m_pSocketManager.get());
  m_pThread->SetName("QVLanReception", nullptr);
  m_pChecker = std::make_unique<talk_base::ThreadChecker>(false);

  m_pListener = m_pSocketManager->CreateAsyncSocket(SOCK_STREAM);
  if (m_pListener == nullptr) {
    LOG(LS_ERROR) << "Lan domain - no socket for the reception";
    Undo();
    return false;
  }
  // A failure here is only logged: the option eases rebinding a recently used port, and Bind
  // itself decides whether the start goes on.
  if (m_pListener->SetOption(talk_base::Socket::OPT_REUSEADDR, 1) != 0) {
    LOG(LS_ERROR) << "Set socket option - set OPT_REUSEADDR failed!!!";
  }
  bool bound = false;
  // The caller's thread sleeps before each attempt but the first: 3 attempts 200 ms apart sleep at
  // most 400 ms. With 0 attempts nothing is bound and Start fails.
  for (int attempt = 0; attempt < m_Options.receptionBindAttempts; ++attempt) {
    if (attempt > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(m_Options.receptionBindRetryMs));
    }
    if (m_pListener->Bind(m_ListenAddress) == 0) {
      bound = true;
      break;
    }
    LOG(LS_ERROR) << "Lan domain - bind reception port error!!! errno:" << m_pListener->GetError();
  }
  if (!bound) {
    Undo();
    return false;
  }
  if (m_pListener->Listen(kListenBacklog) != 0) {
    LOG(LS_ERROR) << "Lan domain - listen reception port error!!! errno:"
                  << m_pListener->GetError();
    Undo();
    return false;
  }
  // Made after the bind because it needs the real port: with port 0 the number is known only from
  // the bound socket.
  m_pAdvertiser = std::make_unique<QVLanAdvertiser>(m_pLanDomain, m_Options,
                                                    m_pListener->GetLocalAddress().port());
  if (!m_pAdvertiser->Init()) {
    Undo();
    return false;
  }
  m_pAdvertiser->SetProcessFlag(true);
  m_pCreator = new QVLanChannelCreator(m_Options);
  // Whether this succeeds decides who deletes the creator: after a failure it is deleted here and
  // the pointer cleared, so Undo does not release it; after a success Undo gives it up through
  // ReleaseChannelCreator.
  if (!m_pCreator->StartReception(m_pLanDomain->GetVideoPort())) {
    // Never current: it is ours to delete.
    delete m_pCreator;
    m_pCreator = nullptr;
    Undo();
    return false;
  }
  // Connected before the thread runs, so no accept event can come while the signal has no handler.
  m_pListener->SignalReadEvent.connect(sigc::mem_fun(*this, &QVLanPeerReception::OnAcceptEvent));
  // The reception thread starts last, when the advertiser and the creator its exchanges may need
  // already run. The first failure skips the remaining starts, and Undo copes with parts that
  // never started.
  if (!m_pAdvertiser->Start() || !m_pCreator->Start() || !m_pThread->Start()) {
    LOG(LS_ERROR) << "Lan domain - the reception threads did not start";
    Undo();
    return false;
  }
  m_Port = m_pListener->GetLocalAddress().port();
  LOG(LS_INFO) << "Lan domain - reception listens on " << m_Port.load();
  return true;
}

void QVLanPeerReception::Stop() {
  if (!m_pThread) return;
  LOG(LS_INFO) << "Reception stopping! m_pReceptionSocket:" << static_cast<void*>(m_pListener);
  Undo();
  LOG(LS_INFO) << "Lan Domain - reception stopped!!!";
}

// Copes with a start that stopped at any step, as each part is tested before it is taken down. The
// port is cleared first, so IsRunning turns false and AnswerProbe stops answering while the rest
// is still being stopped.
void QVLanPeerReception::Undo() {
  m_Port = 0;
  if (m_pThread) m_pThread->Stop();
  // After the thread: the broker answers probes on it through the advertiser.
  if (m_pAdvertiser) {
    m_pAdvertiser->SetProcessFlag(false);
    m_pAdvertiser->Stop();
    m_pAdvertiser.reset();
  }
  // The thread has ended: its connections and listener go here, before its manager.
  m_Waiting.clear();
  m_WaitingCount = 0;
  if (m_pListener != nullptr) {
    LOG(LS_INFO) << "test shutdown socket!";
    if (m_pListener->descriptor() >= 0) ::shutdown(m_pListener->descriptor(), SHUT_RDWR);
    delete m_pListener;
    m_pListener = nullptr;
  }
  if (m_pCreator != nullptr) {
    QVLanChannelCreator::ReleaseChannelCreator();
    m_pCreator = nullptr;
  }
  // The thread goes before the socket manager it was built on.
  m_pThread.reset();
  m_pSocketManager.reset();
}

void QVLanPeerReception::AnswerProbe(QVPacketHeader& header, const uint8_t* body, int length,
                                     uint8_t** reply, int* replyLength) {
  // Cleared before anything else, so the caller reads "no answer" instead of stale values when the
  // advertiser is not asked.
  if (reply != nullptr) *reply = nullptr;
  if (replyLength != nullptr) *replyLength = 0;
  // Without a running advertiser there is no answer.
  if (m_pAdvertiser != nullptr && m_Port.load() != 0) {
    m_pAdvertiser->AnswerProbe(header, body, length, reply, replyLength);
  }
}

void QVLanPeerReception::OnAcceptEvent(talk_base::AsyncSocket* socket) {
  QV_DCHECK_RUN_ON(m_pChecker.get());
  talk_base::SocketAddress peer;
  auto* accepted = static_cast<QVAsyncSocket*>(socket->Accept(&peer));
  if (accepted == nullptr) return;
  accepted->SetOption(talk_base::Socket::OPT_NODELAY, 1);
  accepted->SetOption(talk_base::Socket::OPT_SNDBUF, kSendBufferSize);

  // The list is in order of arrival, so the front has waited longest. At a limit of 8, the ninth
  // connection drops the front, leaving 7, and its own entry makes 8 again. The warning is
  // re-armed by the next accept that finds room.
  if (static_cast<int>(m_Waiting.size()) >= m_Options.maxWaitingIncoming) {
    if (!m_LimitLogged) {
      LOG(LS_WARNING) << "OnAcceptEvent: " << m_Waiting.size()
                      << " reception connections wait for their message, closing the oldest";
      m_LimitLogged = true;
    }
    Drop(m_Waiting.front().get());
  } else {
    m_LimitLogged = false;
  }
  auto entry = std::make_unique<Incoming>();
  entry->serial = m_NextSerial++;
  entry->stream.reset(new QVLanStream(accepted, m_Options.stream));
  entry->peerIp = peer.ip();
  const uint64_t serial = entry->serial;
  // Captures the serial and not the entry: the event may fire after Drop has freed the entry.
  entry->stream->SignalEvent.connect([this, serial](talk_base::StreamInterface*, int events, int) {
    OnIncomingEvent(serial, events);
  });
  Incoming* raw = entry.get();
  m_Waiting.push_back(std::move(entry));
  m_WaitingCount = m_Waiting.size();
  // Counted from the accept and not renewed when bytes arrive, so a peer that sends slowly gets no
  // extra time.
  m_pThread->PostDelayed(m_Options.incomingMessageWaitMs, this, kLanReceptionDeadline,
                         new talk_base::TypedMessageData<uint64_t>(serial));
  // The message may be there already.
  Look(raw);
}

void QVLanPeerReception::OnIncomingEvent(uint64_t serial, int events) {
  QV_DCHECK_RUN_ON(m_pChecker.get());
  Incoming* entry = Find(serial);
  if (entry == nullptr || entry->whole) return;
  // A close is looked at like a read, because a whole message may still lie unread in front of it;
  // the peek in Look tells the two cases apart.
  if (events & (talk_base::SE_READ | talk_base::SE_CLOSE)) Look(entry);
}

// Ends in one of four ways: the entry is dropped, the next read event is asked for, a later look
// is posted, or Serve is posted. The entry may be freed on return, so callers must not touch it
// afterwards.
void QVLanPeerReception::Look(Incoming* entry) {
  const int fd = entry->stream->GetSocket() != nullptr ? entry->stream->GetSocket()->descriptor()
                                                       : -1;
  if (fd < 0) {
    Drop(entry);
    return;
  }
  uint8_t bytes[QVPacketHeader::kSize];
  // Peeking leaves the bytes for whoever reads the stream in the exchange. A result of 0 means the
  // peer has closed and no unread byte is left.
  const ssize_t got = ::recv(fd, bytes, sizeof(bytes), MSG_PEEK | MSG_DONTWAIT);
  if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    LOG(LS_INFO) << "Look: a reception connection closed before its message";
    Drop(entry);
    return;
  }
  if (got < 0) {
    // Nothing yet: a read of no bytes asks the socket for its next read event.
    entry->stream->GetSocket()->Recv(bytes, 0);
    return;
  }
  bool whole = false;
  if (got == static_cast<ssize_t>(sizeof(bytes))) {
    QVPacketHeader header;
    QVPacketHeader::Read(bytes, sizeof(bytes), &header);
    int available = 0;
    if (::ioctl(fd, FIONREAD, &available) != 0) {
      Drop(entry);
      return;
    }
    // FIONREAD still counts the peeked header, so header and body are compared together: a Length
    // of 100 needs 106 bytes waiting.
    whole = static_cast<size_t>(available) >= QVPacketHeader::kSize + header.Length;
  }
  if (!whole) {
    // Begun but not whole: looked at again shortly, until its deadline.
    if (entry->lookPosted) return;
    // Keeps one look in flight per entry, however many read events come in meanwhile.
    entry->lookPosted = true;
    m_pThread->PostDelayed(kLanReceptionLookMs, this, kLanReceptionLook,
                           new talk_base::TypedMessageData<uint64_t>(entry->serial));
    return;
  }
  // Served from the queue, outside the socket's own event.
  entry->whole = true;
  // The entry stays in the list until Serve runs. It still counts towards the limit and can be
  // dropped as the oldest; Serve then finds no entry and returns.
  m_pThread->Post(this, kLanReceptionServe,
                  new talk_base::TypedMessageData<uint64_t>(entry->serial));
}

void QVLanPeerReception::OnMessage(talk_base::Message* msg) {
  QV_DCHECK_RUN_ON(m_pChecker.get());
  const uint64_t serial = static_cast<talk_base::TypedMessageData<uint64_t>*>(msg->pdata)->data();
  if (msg->message_id == kLanReceptionServe) {
    Serve(serial);
  } else if (msg->message_id == kLanReceptionLook) {
    Incoming* entry = Find(serial);
    if (entry == nullptr || entry->whole) return;
    // Cleared before Look, which could not post the next look otherwise.
    entry->lookPosted = false;
    Look(entry);
  } else if (msg->message_id == kLanReceptionDeadline) {
    Incoming* entry = Find(serial);
    // Deadlines are not cancelled, so one also comes for connections long served or dropped, and
    // is ignored here.
    if (entry == nullptr || entry->whole) return;
    LOG(LS_WARNING) << "OnMessage: a reception connection from "
                    << talk_base::SocketAddress::IPToString(entry->peerIp)
                    << " sent no whole message in " << m_Options.incomingMessageWaitMs
                    << " ms: closed";
    Drop(entry);
  }
}

void QVLanPeerReception::Serve(uint64_t serial) {
  Incoming* entry = Find(serial);
  if (entry == nullptr) return;
  // Stream and address are taken out before Drop frees the entry. With the stream gone from it,
  // Drop disposes of nothing, and the stream lives in this local until the function returns.
  std::unique_ptr<QVLanStream> stream = std::move(entry->stream);
  const uint32_t peerIp = entry->peerIp;
  Drop(entry);
  stream->SignalEvent.clear();
  m_pLanDomain->SetServingPeer(peerIp);
  // Runs the listeners on this thread before returning, so other connections wait until the
  // exchange is over. The stream is only lent: a listener must not keep the pointer.
  SignalIncomingStream(m_Domain, stream.get());
  m_pLanDomain->SetServingPeer(0);
  // Closing it ends the exchange.
}

// Frees the entry, so the caller's pointer is dead afterwards. The erase ends the iterator too,
// hence the immediate return.
void QVLanPeerReception::Drop(Incoming* entry) {
  for (auto it = m_Waiting.begin(); it != m_Waiting.end(); ++it) {
    if (it->get() != entry) continue;
    // A stream may be inside its own event: deleted later on this thread.
    if (entry->stream) m_pThread->Dispose(entry->stream.release());
    m_Waiting.erase(it);
    m_WaitingCount = m_Waiting.size();
    return;
  }
}

// A linear search, which maxWaitingIncoming keeps short. Null is an ordinary result: the
// connection was served or dropped before its message came.
QVLanPeerReception::Incoming* QVLanPeerReception::Find(uint64_t serial) {
  for (const auto& entry : m_Waiting) {
    if (entry->serial == serial) return entry.get();
  }
  return nullptr;
}
