/*
 * Queues outgoing buffers for a pump thread and passes received bytes to readers or to a callback.
 * Connect builds the pump and its PseudoTCP stream and publishes the pump in m_pConnectedPump,
 * without which reads and writes fail. Writers append under m_Lock and kick the pump; TakeNextSend
 * removes items and wakes writers waiting for room. A close by the peer is marked, then handled on
 * the worker thread, where OnMessage has the owner destroy the channel. Stop is final: a stopped
 * channel cannot be enabled or connected again.
 */
#include "jingle/QVJingleDataChannel.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "base/Logging.h"
#include "base/MessageData.h"
#include "jingle/BaseSession.h"
#include "jingle/MediaEngine.h"
#include "jingle/PseudoTcpChannel.h"
#include "jingle/QVJingleCallBackAdapt.h"
#include "jingle/StreamSenderReceiver.h"

namespace qvjingle {

using talk_base::StreamResult;

QVJingleDataChannel::QVJingleDataChannel(const std::string& content_name, int32_t tag,
                                         MediaEngine* owner, const QVJingleDomainOptions& options)
    : m_Options(options), m_ContentName(content_name), m_Tag(tag), m_pOwner(owner) {}

QVJingleDataChannel::~QVJingleDataChannel() {
  Stop();
  {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    // Unbound first, so the pump keeps no pointer to a destroyed stream. The stream then goes
    // before the pump, because it holds the pump as the thread its events are posted to.
    if (m_pPump) m_pPump->Bind(false, nullptr);
    m_NormalQueue.clear();
    m_PriorityQueue.clear();
    m_QueuedBytes = 0;
    // The pump has stopped: the stream's undelivered events are purged with it.
    m_pPseudoTcp.reset();
    m_pPump.reset();
  }
  LOG(LS_INFO) << " -- ~ QVJingleDataChannel";
}

void QVJingleDataChannel::Stop() {
  {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    if (m_Stopped) return;
    m_Stopped = true;
    m_Enabled.store(false);
    // Writers waiting in QueueWithRoom wake, see the flags set above and return an error instead
    // of sitting out their timeout.
    m_Room.notify_all();
  }
  // Without the lock: the pump may be waiting for it in TakeNextSend.
  if (m_pPump) m_pPump->Shutdown();
  if (m_pPseudoTcp) m_pPseudoTcp->Close();
}

void QVJingleDataChannel::SetEnabled(bool enabled) {
  if (!enabled) {
    Stop();
    return;
  }
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  // A stopped channel stays stopped.
  if (!m_Stopped) m_Enabled.store(true);
}

talk_base::StreamState QVJingleDataChannel::GetState() const {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  // A stopped channel never opens again, whatever its stream was.
  return m_Stopped ? talk_base::SS_CLOSED : m_StreamState;
}

// The plain stream read and write fail at once; data moves through the timeout variants, Send and
// Receive.
StreamResult QVJingleDataChannel::Read(void*, size_t, size_t* read, int* error) {
  if (read) *read = 0;
  if (error) *error = 0;
  return talk_base::SR_ERROR;
}

StreamResult QVJingleDataChannel::Write(const void*, size_t, size_t* written, int* error) {
  if (written) *written = 0;
  if (error) *error = 0;
  return talk_base::SR_ERROR;
}

// Does nothing, so a close through the stream interface leaves the channel running; Stop ends it.
void QVJingleDataChannel::Close() {}

// A positive m_ReadTimeout counts seconds and replaces the default from the options: 5 gives 5000
// ms. It is widened to 64 bits before the multiplication, so a large value does not overflow.
int64_t QVJingleDataChannel::ReadTimeoutMs(int seconds, int microseconds) const {
  const int64_t def = m_ReadTimeout > 0 ? int64_t{m_ReadTimeout} * 1000 : m_Options.defaultReadTimeoutMs;
  return QVStream::TimeoutToMillis(seconds, microseconds, def);
}

int64_t QVJingleDataChannel::WriteTimeoutMs(int seconds, int microseconds) const {
  const int64_t def = m_WriteTimeout > 0 ? int64_t{m_WriteTimeout} * 1000 : m_Options.defaultWriteTimeoutMs;
  return QVStream::TimeoutToMillis(seconds, microseconds, def);
}

StreamResult QVJingleDataChannel::PumpRead(char* buffer, size_t length, size_t* count, int* error,
                                           int64_t timeout_ms) {
  *count = 0;
  *error = 0;
  StreamSenderReceiver* pump = m_pConnectedPump.load();
  // Stopped after the peer closed, the pump still hands out what arrived.
  if (!m_Enabled.load() && !(pump && peer_closed())) {
    *error = kQVStreamErrorClosed;
    return talk_base::SR_ERROR;
  }
  if (!pump) {
    *error = ENOTCONN;
    return talk_base::SR_ERROR;
  }
  // Called without m_Lock, so a read that waits for data does not hold up writers or TakeNextSend.
  return pump->Read(buffer, length, count, error, timeout_ms);
}

StreamResult QVJingleDataChannel::ReadWithTimeout(void* buffer, size_t length, size_t* read,
                                                  int* error, int seconds, int microseconds) {
  size_t count = 0;
  int err = 0;
  const StreamResult r =
      PumpRead(static_cast<char*>(buffer), length, &count, &err, ReadTimeoutMs(seconds, microseconds));
  if (read) *read = count;
  if (error) *error = err;
  return r;
}

// Makes one read and ignores the number of tries; it does not loop until |length| bytes have come.
StreamResult QVJingleDataChannel::ReadAll(void* buffer, size_t length, size_t* read, int* error,
                                          int /*tries*/, int seconds, int microseconds) {
  return QVJingleDataChannel::ReadWithTimeout(buffer, length, read, error, seconds, microseconds);
}

// Takes over |buffer| only on SR_SUCCESS; on any other result the caller still owns it. A negative
// timeout waits without limit, and zero gives up at once when the queue is full. The caller must
// not hold m_Lock: it is recursive, and the wait gives up just one level of it, which would keep
// TakeNextSend from making room.
StreamResult QVJingleDataChannel::QueueWithRoom(char* buffer, int32_t length, int* error,
                                                int64_t timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  StreamSenderReceiver* pump = nullptr;
  {
    std::unique_lock<std::recursive_mutex> lock(m_Lock);
    // Every wake-up checks the state again from the top, since the channel may have been stopped
    // or closed by the peer during the wait. The peer's close is tested first, so it is the error
    // reported when both apply.
    while (true) {
      if (m_PeerClosed) {
        *error = kQVStreamErrorPeerClosed;
        return talk_base::SR_ERROR;
      }
      if (!m_Enabled.load() || m_Stopped) {
        *error = kQVStreamErrorClosed;
        return talk_base::SR_ERROR;
      }
      pump = m_pConnectedPump.load();
      if (!pump) {
        *error = ENOTCONN;
        return talk_base::SR_ERROR;
      }
      // An empty write needs no room.
      if (!buffer || m_QueuedBytes < static_cast<int64_t>(m_Options.sendQueueBytes)) break;
      // Counted so that WriteWaits can tell that a writer is held up here.
      ++m_WaitingWrites;
      bool timed_out = false;
      if (timeout_ms < 0) {
        m_Room.wait(lock);
      } else {
        timed_out = m_Room.wait_until(lock, deadline) == std::cv_status::timeout;
      }
      --m_WaitingWrites;
      // Room may appear just as the wait times out, so the queue is looked at once more; if there
      // is room, the loop goes round and queues the buffer.
      if (timed_out && std::chrono::steady_clock::now() >= deadline &&
          m_QueuedBytes >= static_cast<int64_t>(m_Options.sendQueueBytes)) {
        *error = kQVStreamErrorHeld;
        return talk_base::SR_BLOCK;
      }
    }
    if (!buffer) return talk_base::SR_SUCCESS;
    // The limit is tested before adding, not after, so one buffer may overshoot it. With a limit
    // of 1000 and 999 bytes queued, a write of 500 is accepted and leaves 1499; the next writer
    // waits until the total is below 1000.
    m_NormalQueue.push_back(std::make_unique<ControlData>(buffer, length));
    m_QueuedBytes += length;
  }
  pump->KickSend();
  return talk_base::SR_SUCCESS;
}

StreamResult QVJingleDataChannel::WriteWithTimeout(const void* data, size_t length, size_t* written,
                                                   int* error, int seconds, int microseconds) {
  if (written) *written = 0;
  int err = 0;
  // Queue items carry a 32-bit signed length, so a longer write is refused before anything is
  // allocated.
  if (length > static_cast<size_t>(INT32_MAX)) {
    if (error) *error = EMSGSIZE;
    return talk_base::SR_ERROR;
  }
  StreamResult r;
  if (length == 0) {
    // Nothing to queue: only the channel's state answers.
    r = QueueWithRoom(nullptr, 0, &err, 0);
  } else {
    // The caller's data need only last for this call. The copy comes from malloc because the queue
    // takes buffers from the C allocator.
    char* copy = static_cast<char*>(std::malloc(length));
    if (!copy) {
      if (error) *error = ENOMEM;
      return talk_base::SR_ERROR;
    }
    std::memcpy(copy, data, length);
    r = QueueWithRoom(copy, static_cast<int32_t>(length), &err, WriteTimeoutMs(seconds, microseconds));
    if (r != talk_base::SR_SUCCESS) std::free(copy);
  }
  // The write is queued whole or not at all, so success reports the full length. It means queued,
  // not yet sent.
  if (r == talk_base::SR_SUCCESS && written) *written = length;
  if (error) *error = err;
  return r;
}

StreamResult QVJingleDataChannel::WriteAll(const void* data, size_t length, size_t* written,
                                           int* error) {
  return QVJingleDataChannel::WriteWithTimeout(data, length, written, error, 0, 0);
}

// The version of a write that does not wait: a full queue gives -1 at once. It queues |buffer|
// itself, without a copy, so after success the caller must neither use nor free it.
int32_t QVJingleDataChannel::Send(char* buffer, int32_t length) {
  if (length < 0) return -1;
  StreamSenderReceiver* pump = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    pump = m_pConnectedPump.load();
    if (!m_Enabled.load() || m_Stopped || !pump || m_PeerClosed ||
        m_QueuedBytes >= static_cast<int64_t>(m_Options.sendQueueBytes)) {
      return -1;
    }
    m_NormalQueue.push_back(std::make_unique<ControlData>(buffer, length));
    m_QueuedBytes += length;
  }
  pump->KickSend();
  return length;
}

int32_t QVJingleDataChannel::Receive(char* buffer, int32_t length) {
  if (length < 0) return -1;
  size_t count = 0;
  int err = 0;
  const StreamResult r = PumpRead(buffer, static_cast<size_t>(length), &count, &err, ReadTimeoutMs(0, 0));
  // Other results return the count, so a read that ended without data gives 0 rather than -1.
  if (r == talk_base::SR_ERROR) return -1;
  return static_cast<int32_t>(count);
}

bool QVJingleDataChannel::Connect(BaseSession* session, talk_base::Thread* worker_thread,
                                  const std::string& channel_name) {
  std::unique_lock<std::recursive_mutex> lock(m_Lock);
  // An existing pump means the channel is already connected. After a failed attempt m_pPump is
  // still empty, so Connect may be called again.
  if (m_Stopped || !m_Enabled.load() || m_pPump || !session) return false;
  m_pWorkerThread = worker_thread;
  auto pump = std::make_unique<StreamSenderReceiver>(this, worker_thread, m_Tag, m_Options.receiveBufferBytes);
  // The read mode is chosen here, so a callback or a SignalReadEvent listener must be in place
  // before Connect. SetCallback alone does not change the mode later; SetReadBlocking does.
  if (m_pCallback.load()) pump->SetBlocking(false);
  if (!SignalReadEvent.empty()) {
    pump->SetBlocking(false);
    pump->SignalStreamReadable.connect(sigc::mem_fun(*this, &QVJingleDataChannel::OnPumpReadable));
  }
  pump->SignalOpen.connect(sigc::mem_fun(*this, &QVJingleDataChannel::OnPumpOpen));
  auto pseudo = std::make_unique<PseudoTcpChannel>(pump.get(), session);
  // The pump takes the stream's events before the stream can post any.
  pump->Bind(true, pseudo.get());
  if (!pseudo->Connect(m_ContentName, channel_name)) {
    LOG(LS_WARNING) << "Connect: channel \"" << m_ContentName << "\" has no transport; it stays without stream";
    // Without the lock: the pump's first send step may be waiting for it in
    // TakeNextSend, and the stop joins the pump.
    lock.unlock();
    pump->Shutdown();
    pump->Bind(false, nullptr);
    return false;
  }
  // May emit SignalWritable at once, on this thread and with m_Lock held, when the component is
  // writable already.
  pseudo->SetWritableCallback([this] { SignalWritable(this); });
  m_pPseudoTcp = std::move(pseudo);
  m_pPump = std::move(pump);
  // Stored last: PumpRead loads this pointer without m_Lock, so it must not see the pump before
  // the stream is in place.
  m_pConnectedPump.store(m_pPump.get());
  return true;
}

// Returns once whoever held m_Lock has let go of it.
void QVJingleDataChannel::Synchronize() { std::lock_guard<std::recursive_mutex> lock(m_Lock); }

void QVJingleDataChannel::OnDataReceived(const char* bytes, int32_t length) {
  // Loaded once, so a SetCallback(nullptr) in between cannot turn the checked pointer into null.
  // SetCallback does not wait for a running Callback, so the adapter must outlive it.
  QVJingleCallBackAdapt* adapter = m_pCallback.load();
  if (!adapter) return;
  adapter->m_pData = bytes;
  adapter->m_Length = length;
  adapter->Callback();
}

void QVJingleDataChannel::SetCallback(QVJingleCallBackAdapt* adapter) { m_pCallback.store(adapter); }

void QVJingleDataChannel::SetSecondaryCallback(QVJingleCallBackAdapt* adapter) {
  m_pSecondaryCallback.store(adapter);
}

int32_t QVJingleDataChannel::TakeNextSend(char** buffer) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  *buffer = nullptr;
  // Priority items go first, and the normal queue is served only when there are none.
  auto& queue = m_PriorityQueue.empty() ? m_NormalQueue : m_PriorityQueue;
  if (queue.empty()) return 0;
  std::unique_ptr<ControlData> item = std::move(queue.front());
  queue.pop_front();
  // Room counts as free once the pump has taken the item, before it is sent. With a limit of 1000
  // and 1499 queued, taking 500 leaves 999 and lets a waiting writer go on.
  m_QueuedBytes -= item->length();
  m_Room.notify_all();
  *buffer = item->Take();
  return item->length();
}

void QVJingleDataChannel::SetReadBlocking(bool blocking) {
  StreamSenderReceiver* pump = m_pConnectedPump.load();
  if (pump) pump->SetBlocking(blocking);
}

bool QVJingleDataChannel::peer_closed() const {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  return m_PeerClosed;
}

bool QVJingleDataChannel::ReadWaits(size_t* moved) const {
  StreamSenderReceiver* pump = m_pConnectedPump.load();
  if (!pump) {
    if (moved) *moved = 0;
    return false;
  }
  return pump->ReadWaits(moved);
}

bool QVJingleDataChannel::WriteWaits() const {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  return m_WaitingWrites > 0;
}

void QVJingleDataChannel::MarkPeerClosed() {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_PeerClosed = true;
  // Waiting writers wake and return kQVStreamErrorPeerClosed.
  m_Room.notify_all();
}

namespace {

// The close message's hold on its channel.
struct DataChannelCloseHold : talk_base::MessageData {
  explicit DataChannelCloseHold(QVJingleDataChannel* c) : channel(c) {}
  // Gives back the reference that TryAddRef took in PostPeerClosed.
  ~DataChannelCloseHold() override { channel->Release(); }
  QVJingleDataChannel* const channel;
};

}  // namespace

void QVJingleDataChannel::PostPeerClosed() {
  if (!m_pWorkerThread) return;
  // A channel nobody counts (or one already going) is posted to as before: its
  // destruction purges the message.
  m_pWorkerThread->Post(this, kMsgPeerClosed, TryAddRef() ? new DataChannelCloseHold(this) : nullptr);
}

void QVJingleDataChannel::CloseAsByPeer() {
  // Marked before the stream closes, so that PumpRead still hands out what arrived even once the
  // channel is disabled.
  MarkPeerClosed();
  if (m_pPseudoTcp) m_pPseudoTcp->Close();
  PostPeerClosed();
}

void QVJingleDataChannel::OnMessage(talk_base::Message* msg) {
  if (msg->message_id != kMsgPeerClosed) {
    ControlMediaChannel::OnMessage(msg);
    return;
  }
  MarkPeerClosed();
  // Held through the call: the owner's release may be the last one, and the
  // channel must outlive this handler.
  const bool counted = GetRefCount() > 0;
  if (counted) AddRef();
  {
    // DetachOwner takes the same lock, so it cannot return on another thread while the owner is
    // being called here. The lock is recursive, so DestroyChannel may itself lead to DetachOwner
    // on this thread.
    std::lock_guard<std::recursive_mutex> owner(m_OwnerLock);
    if (m_pOwner) m_pOwner->DestroyChannel(this);
  }
  if (counted) Release();
}

void QVJingleDataChannel::DetachOwner(const void* owner) {
  std::lock_guard<std::recursive_mutex> lock(m_OwnerLock);
  // Another owner's pointer is left alone, so a call with a stale owner changes nothing.
  if (m_pOwner == owner) m_pOwner = nullptr;
}

void QVJingleDataChannel::OnPumpOpen() {
  {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    m_StreamState = talk_base::SS_OPEN;
  }
  // Emitted after the lock is released, so listeners do not run under it, and GetState already
  // reports the new state unless the channel was stopped.
  SignalChannelOpen(this);
}

void QVJingleDataChannel::OnPumpReadable(talk_base::StreamInterface*) { SignalReadEvent(this); }

}  // namespace qvjingle
