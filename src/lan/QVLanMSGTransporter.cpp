#include "lan/QVLanMSGTransporter.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>

#include "base/Check.h"
#include "base/Logging.h"
#include "base/TimeUtils.h"
#include "base/TypedMessageData.h"
#include "core/ClockFacility.h"
#include "core/QVAsyncSocket.h"
#include "core/QVObj.h"
#include "core/QVScheduler.h"
#include "core/QVSystemTick.h"
#include "core/SocketAbort.h"
#include "domain/ChannelType.h"
#include "lan/QVLanChannelCreator.h"
#include "lan/QVLanStream.h"
#include "lan/QVLanStreamHub.h"
#include "lan/QVLanTransporterStream.h"
#include "lan/TransporterThread.h"
#include "services/QVCommandManager.h"
#include "services/QVSError.h"
#include "wire/QVPacketHeader.h"
#include "wire/QVPacketType.h"

using talk_base::SR_BLOCK;
using talk_base::SR_ERROR;
using talk_base::SR_SUCCESS;
using talk_base::StreamResult;

namespace {

enum TransporterMessage : uint32_t {
  // Messages queued by other threads wait to be written.
  kTransporterDrain = 1,
  // The peer's recovered channel (data: the stream).
  kTransporterReplaceChannel = 4,
  // The outcome of the active side's channel request (data: stream and error).
  kTransporterRecovered = 5,
  // Refused asynchronous sends wait for their completion event.
  kTransporterReportRefused = 6,
  // Replaced channels go back to the hub (outside the channel's own event).
  kTransporterReturnDead = 7,
  // The start and the stop, as the event thread's part of Start and Stop.
  kTransporterStart = 8,
  kTransporterStop = 9,
  // The hub's user listens now: held events go out.
  kTransporterReleaseEvents = 10,
  // Messages written on their senders' threads wait for their completion event.
  kTransporterReportDirect = 11,
};

constexpr uint8_t kTransporterAliveCheck[QVPacketHeader::kSize] = {0x00, 0x0F, 0x00,
                                                                   0x00, 0x00, 0x00};
constexpr uint8_t kTransporterAliveAnswer[QVPacketHeader::kSize] = {0x00, 0x10, 0x00,
                                                                    0x00, 0x00, 0x00};
// The bytes one read takes from the channel.
constexpr size_t kTransporterReadChunk = 65536;
// The address and exchange words every data message carries.
constexpr size_t kTransporterDataAddressSize = 4;

// The stream a sent message's completion is reported on; 0: none.
int TransporterSendRoute(int type) {
  if (type == PT_DATA) return CT_DATA_SEND;
  if ((type >= PT_COMMAND && type <= PT_DELIVER) || type == PT_JOB || type == PT_RESERVED) {
    return CT_COMMAND_SEND;
  }
  return 0;
}

// The stream a received message goes to; 0: none.
int TransporterReceiveRoute(int type) {
  if (type == PT_DATA) return CT_DATA_RECEIVE;
  if ((type >= PT_COMMAND && type <= PT_DELIVER) || type == PT_JOB || type == PT_RESERVED) {
    return CT_COMMAND_RECEIVE;
  }
  return 0;
}

// Whether |message| is one whole framed message of |type|.
bool TransporterIsWholeMessage(int type, const void* message, size_t size) {
  QVPacketHeader header;
  if (message == nullptr ||
      !QVPacketHeader::Read(static_cast<const uint8_t*>(message), size, &header)) {
    return false;
  }
  return header.Type == type && QVPacketHeader::kSize + header.Length == size;
}

std::string TransporterAddressOf(QVLanStream* channel) {
  if (channel == nullptr || channel->GetSocket() == nullptr) return "-";
  return channel->GetSocket()->GetRemoteAddress().ToString();
}

}  // namespace

struct QVLanMSGTransporter::SendRecord {
  int type = 0;
  std::vector<uint8_t> bytes;
  bool sync = false;
  // The bytes written so far: by the sender before it is queued, then by the event
  // thread.
  size_t offset = 0;
  // The outcome, shared with a waiting sender.
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  bool abandoned = false;
  StreamResult result = SR_SUCCESS;
  size_t count = 0;
  int error = 0;
};

// An event a transporter stream emits once the queue work is done: a completion
// (SE_WRITE with the error) or a locally made message (SE_READ).
struct QVLanMSGTransporter::PendingEvent {
  int streamType;
  int events;
  int error;
  std::vector<uint8_t> message;
};

QVLanMSGTransporter::QVLanMSGTransporter() = default;

QVLanMSGTransporter::~QVLanMSGTransporter() {
  while (!Stop()) {
    LOG(LS_WARNING) << "~QVLanMSGTransporter: the transporter's threads still use it; its "
                       "deletion waits";
  }
}

bool QVLanMSGTransporter::Init(talk_base::Thread* /*thread*/, QVStream* channel,
                               QVLanStreamHub* hub, bool passive) {
  if (hub == nullptr) return false;
  QVLanStream* lan = nullptr;
  if (channel != nullptr) {
    lan = dynamic_cast<QVLanStream*>(channel);
    if (lan == nullptr) {
      LOG(LS_ERROR) << "QVLanMSGTransporter::Init: the channel is no LAN stream";
      return false;
    }
  }
  m_pHub = hub;
  m_Options = hub->GetOptions().transporter;
  m_StreamOptions = hub->GetOptions().stream;
  m_pClock = hub->GetOptions().clock != nullptr ? hub->GetOptions().clock : GetClockFacility();
  m_bPassive = passive;
  m_pChannel = lan;
  {
    std::lock_guard<std::recursive_mutex> lock(*hub->GetSignalLock());
    m_HubConnections[0] = hub->SignalChannelRequest.connect(
        sigc::mem_fun(*this, &QVLanMSGTransporter::OnChannelRequest));
    m_HubConnections[1] = hub->SignalChannelAccepted.connect(
        sigc::mem_fun(*this, &QVLanMSGTransporter::OnChannelAccepted));
    m_HubConnections[2] =
        hub->SignalStartDelivery.connect(sigc::mem_fun(*this, &QVLanMSGTransporter::ReleaseEvents));
  }
  m_State = kStateNormal;
  return true;
}

bool QVLanMSGTransporter::SetChannel(QVStream* channel) {
  if (m_bRunning.load()) return false;
  auto* lan = dynamic_cast<QVLanStream*>(channel);
  if (lan == nullptr) return false;
  m_pChannel = lan;
  m_State = kStateNormal;
  return true;
}

void QVLanMSGTransporter::HoldEvents() {
  if (!m_bRunning.load()) m_bEventsHeld = true;
}

void QVLanMSGTransporter::ReleaseEvents() {
  if (!m_bEventsHeld.load()) return;
  TransporterThread* thread = m_pThread.load();
  if (thread == nullptr) {
    // Not started: nothing was held yet, and nothing emits.
    m_bEventsHeld = false;
    return;
  }
  thread->Post(this, kTransporterReleaseEvents);
}

bool QVLanMSGTransporter::Start() {
  if (m_bRunning.load()) return true;
  if (m_pHub == nullptr || m_pChannel.load() == nullptr || m_bStopped.load()) {
    LOG(LS_ERROR) << "QVLanMSGTransporter::Start: no channel";
    return false;
  }
  if (!m_pHub->StartEventThread()) {
    LOG(LS_ERROR) << "QVLanMSGTransporter - thread start failed!!!";
    return false;
  }
  TransporterThread* thread = m_pHub->GetEventThread();
  m_pScheduler = thread->scheduler();
  m_pThread = thread;
  if (thread->IsOwnThread()) {
    StartOnThread();
    return m_bRunning.load();
  }
  // Posted to this handler, so that a start the thread has not taken yet goes with
  // the transporter.
  std::unique_lock<std::mutex> lock(m_LifeMutex);
  m_bStartTaken = false;
  thread->Post(this, kTransporterStart);
  if (!m_LifeCv.wait_for(lock, std::chrono::milliseconds(kStartWaitMs),
                         [&] { return m_bStartTaken; })) {
    LOG(LS_ERROR) << "QVLanMSGTransporter::Start: the event thread did not take the start";
    return false;
  }
  return m_bRunning.load();
}

void QVLanMSGTransporter::StartOnThread() {
  TakeEventWork();
  StartChannel();
  std::lock_guard<std::mutex> lock(m_LifeMutex);
  m_bStartTaken = true;
  m_LifeCv.notify_all();
}

void QVLanMSGTransporter::StartChannel() {
  QV_DCHECK_MSG(OnOwnThread(), "transporter work off the hub's event thread");
  QVLanStream* channel = m_pChannel.load();
  if (m_bStopped.load() || m_bRunning.load() || channel == nullptr) return;
  m_ChannelConnection = channel->SignalEvent.connect(
      sigc::mem_fun(*this, &QVLanMSGTransporter::OnTransportChannelEvent));
  m_LastReceive = Now();
  m_TimerId = m_pScheduler->Schedule(m_Options.aliveCheckMs, this, nullptr);
  m_bRunning = true;
  // Bytes that came before the slot was connected raised no event of their own.
  ReadChannel();
}

bool QVLanMSGTransporter::Stop() {
  const int waitMs = std::max(m_Options.stopWaitMs, 0);
  {
    std::unique_lock<std::mutex> life(m_LifeMutex);
    if (!m_LifeCv.wait_for(life, std::chrono::milliseconds(waitMs), [&] { return !m_bInStop; })) {
      LOG(LS_ERROR) << "QVLanMSGTransporter::Stop: another Stop still runs after " << waitMs
                    << " ms";
      return false;
    }
    if (m_bStopComplete) return true;
    m_bInStop = true;
    // A recovery's connect still under way is not waited out (a cut link holds it
    // for the whole connect bound): the program may be ending.
    if (m_RecoveryAbort != nullptr) m_RecoveryAbort->Abort();
    std::lock_guard<std::mutex> queue(m_QueueMutex);
    m_bStopped = true;
    m_bRunning = false;
  }
  const bool complete = StopParts(waitMs);
  std::lock_guard<std::mutex> life(m_LifeMutex);
  m_bInStop = false;
  m_bStopComplete = complete;
  m_LifeCv.notify_all();
  return complete;
}

bool QVLanMSGTransporter::StopParts(int waitMs) {
  if (!AwaitStopPart(m_pThread.load(), waitMs) || !AwaitRecoveryEnd(waitMs)) return false;
  std::map<int, QVLanTransporterStream*> streams;
  {
    std::lock_guard<std::mutex> lock(m_StreamsMutex);
    streams.swap(m_Streams);
  }
  // Disposed of like the hub's streams; one still held writes to nobody.
  for (auto& [type, stream] : streams) {
    stream->Attach(type, nullptr);
    stream->CloseStream();
    stream->Release();
  }
  return true;
}

bool QVLanMSGTransporter::AwaitStopPart(TransporterThread* thread, int waitMs) {
  const bool eventThreadRuns = thread != nullptr && thread->running();
  if (!eventThreadRuns || thread->IsOwnThread()) {
    // No event thread can run this transporter's work (never started, or joined):
    // the caller does it.
    RunStopPart();
    return true;
  }
  if (!m_bStopPosted.exchange(true)) thread->Post(this, kTransporterStop);
  std::unique_lock<std::mutex> lock(m_LifeMutex);
  const auto wait = std::chrono::milliseconds(waitMs);
  if (m_LifeCv.wait_for(lock, wait, [&] { return m_bStopPartDone; })) return true;
  lock.unlock();
  if (!thread->running()) {
    // It ended without getting to the stop.
    RunStopPart();
    return true;
  }
  LOG(LS_ERROR) << "QVLanMSGTransporter::Stop: the event thread did not take the stop within "
                << waitMs << " ms; the transporter is stopped but not released";
  return false;
}

bool QVLanMSGTransporter::AwaitRecoveryEnd(int waitMs) {
  // After the stop part no recovery starts, and the thread's object is Stop's.
  if (!m_RecoveryThread.joinable()) return true;
  std::unique_lock<std::mutex> lock(m_LifeMutex);
  const auto wait = std::chrono::milliseconds(waitMs);
  if (!m_LifeCv.wait_for(lock, wait, [&] { return m_bRecoveryDone; })) {
    LOG(LS_ERROR) << "QVLanMSGTransporter::Stop: the recovery's channel request did not end "
                  << "within " << waitMs << " ms; the transporter is stopped but not released";
    return false;
  }
  lock.unlock();
  // Done: it only returns now.
  m_RecoveryThread.join();
  return true;
}

void QVLanMSGTransporter::RunStopPart() {
  if (m_bStopPartClaimed.exchange(true)) return;
  TakeEventWork();
  StopOnThread();
  // Told under the lock: once the waiting Stop sees it, this thread touches the
  // transporter no more.
  std::lock_guard<std::mutex> lock(m_LifeMutex);
  m_bStopPartDone = true;
  m_LifeCv.notify_all();
}

void QVLanMSGTransporter::StopOnThread() {
  QV_DCHECK_MSG(OnOwnThread(), "transporter work off the hub's event thread");
  if (m_pScheduler != nullptr) m_pScheduler->CancelAll(this);
  m_ChannelConnection.disconnect();
  // After this no slot of the hub posts to the transporter.
  DisconnectHub();
  m_State = kStateStopped;
  m_bRunning = false;
  // The pending sends fail; nobody is told through the streams any more.
  std::deque<std::shared_ptr<SendRecord>> pending;
  {
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    pending.swap(m_Queue);
    m_QueuedBytes = 0;
  }
  for (const auto& record : pending) Finish(record, SR_ERROR, record->offset, kQVStreamErrorClosed);
  m_PendingEvents.clear();
  ReturnDeadChannels();
  if (m_pHub != nullptr) {
    std::lock_guard<std::mutex> lock(m_StreamsMutex);
    for (auto& [type, stream] : m_Streams) {
      m_pHub->RemoveStream(static_cast<unsigned>(type), stream);
    }
  }
  // The posters check the stop mark under the locks it was set under and the hub's
  // slots are gone: nothing more is posted to the transporter, and what was is
  // dropped (a posted stop that a caller of Stop overtook as well).
  TransporterThread* thread = m_pThread.load();
  if (thread != nullptr) thread->Clear(this);
}

void QVLanMSGTransporter::DisconnectChannelSignals() {
  if (m_pHub == nullptr) return;
  std::lock_guard<std::recursive_mutex> lock(*m_pHub->GetSignalLock());
  m_HubConnections[0].disconnect();
  m_HubConnections[1].disconnect();
}

void QVLanMSGTransporter::DisconnectHub() {
  if (m_pHub == nullptr) return;
  std::lock_guard<std::recursive_mutex> lock(*m_pHub->GetSignalLock());
  for (sigc::connection& connection : m_HubConnections) connection.disconnect();
}

QVLanTransporterStream* QVLanMSGTransporter::GetOrCreateTransporterStream(int type) {
  if (m_bStopped.load()) return nullptr;
  QVLanTransporterStream* stream = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_StreamsMutex);
    auto it = m_Streams.find(type);
    if (it != m_Streams.end()) return it->second;
    stream =
        new QVLanTransporterStream(static_cast<size_t>(std::max(m_Options.maxUnreadMessages, 1)));
    // The transporter's own reference, let go when it stops.
    stream->AddRef();
    stream->Attach(type, this);
    stream->Open();
    m_Streams[type] = stream;
  }
  if (m_pHub != nullptr) m_pHub->AddStream(static_cast<unsigned>(type), stream);
  return stream;
}

QVStream* QVLanMSGTransporter::GetChannel() const { return m_pChannel.load(); }

size_t QVLanMSGTransporter::GetQueuedCount() {
  std::lock_guard<std::mutex> lock(m_QueueMutex);
  return m_Queue.size();
}

bool QVLanMSGTransporter::OnOwnThread() const {
  return m_WorkThread.load() == std::this_thread::get_id();
}

void QVLanMSGTransporter::TakeEventWork() { m_WorkThread = std::this_thread::get_id(); }

uint32_t QVLanMSGTransporter::Now() const {
  if (m_pClock != nullptr) return static_cast<uint32_t>(m_pClock->NowMs());
  return static_cast<uint32_t>(talk_base::TimeMillis());
}

// ---- Sending ----

bool QVLanMSGTransporter::SendPacket(int type, const void* message, size_t size) {
  return Send(type, message, size, false, false, 0, 0, nullptr, nullptr) == SR_SUCCESS;
}

bool QVLanMSGTransporter::SendAllPacket(int type, const void* message, size_t size) {
  return Send(type, message, size, false, true, 0, 0, nullptr, nullptr) == SR_SUCCESS;
}

StreamResult QVLanMSGTransporter::SyncSendPacket(int type, const void* message, size_t size,
                                                 size_t* count, int* error, int seconds,
                                                 int microseconds) {
  return Send(type, message, size, true, false, seconds, microseconds, count, error);
}

StreamResult QVLanMSGTransporter::SyncSendPacketAll(int type, const void* message, size_t size,
                                                    size_t* count, int* error) {
  return Send(type, message, size, true, true, 0, 0, count, error);
}

// A submitted message: its outcome when known at once, else its record and how to
// wait for it (on the event thread by doing the queue work until the deadline, on
// any other thread on the record until the deadline and the grace).
class QVLanMSGTransporter::PendingSend : public QVStream::PendingWrite {
 public:
  PendingSend(StreamResult result, size_t count, int error)
      : m_Result(result), m_Count(count), m_Error(error) {}
  // |pumper|: the transporter, when the waiter is its event thread; it is alive
  // while the event work that submitted runs.
  PendingSend(std::shared_ptr<SendRecord> record, QVLanMSGTransporter* pumper, int64_t deadline)
      : m_Record(std::move(record)), m_pPumper(pumper), m_Deadline(deadline) {}

  bool OutcomeKnownAtOnce() const { return m_Record == nullptr; }

  StreamResult Wait(size_t* written, int* error) override {
    if (m_Record == nullptr) {
      if (written != nullptr) *written = m_Count;
      if (error != nullptr) *error = m_Error;
      return m_Result;
    }
    if (m_pPumper != nullptr) m_pPumper->FlushUntil(m_Record, m_Deadline);
    std::unique_lock<std::mutex> lock(m_Record->mutex);
    if (m_pPumper == nullptr) {
      const int64_t left = std::max<int64_t>(m_Deadline - talk_base::TimeMillis(), 0);
      m_Record->done_cv.wait_for(lock, std::chrono::milliseconds(left),
                                 [&] { return m_Record->done; });
    }
    if (!m_Record->done) {
      // The transporter keeps its copy: begun, it is still finished; not begun, it
      // is dropped.
      m_Record->abandoned = true;
      if (written != nullptr) *written = 0;
      if (error != nullptr) *error = kQVStreamErrorHeld;
      return SR_BLOCK;
    }
    if (written != nullptr) *written = m_Record->count;
    if (error != nullptr) *error = m_Record->error;
    return m_Record->result;
  }

 private:
  StreamResult m_Result = SR_SUCCESS;
  size_t m_Count = 0;
  int m_Error = 0;
  std::shared_ptr<SendRecord> m_Record;
  QVLanMSGTransporter* m_pPumper = nullptr;
  int64_t m_Deadline = 0;
};

std::unique_ptr<QVStream::PendingWrite> QVLanMSGTransporter::HandOverPacket(
    int type, const void* message, size_t size, int seconds, int microseconds) {
  return Submit(type, message, size, true, false, seconds, microseconds);
}

std::unique_ptr<QVStream::PendingWrite> QVLanMSGTransporter::HandOverPacketAll(
    int type, const void* message, size_t size) {
  return Submit(type, message, size, true, true, 0, 0);
}

StreamResult QVLanMSGTransporter::Send(int type, const void* message, size_t size, bool sync,
                                       bool whole, int seconds, int microseconds, size_t* count,
                                       int* error) {
  std::unique_ptr<PendingSend> pending =
      Submit(type, message, size, sync, whole, seconds, microseconds);
  if (!sync && !pending->OutcomeKnownAtOnce()) {
    // In line: its completion event tells the rest.
    if (count != nullptr) *count = 0;
    return SR_SUCCESS;
  }
  return pending->Wait(count, error);
}

std::unique_ptr<QVLanMSGTransporter::PendingSend> QVLanMSGTransporter::Submit(
    int type, const void* message, size_t size, bool sync, bool whole, int seconds,
    int microseconds) {
  auto fail = [](StreamResult result, int code) {
    return std::make_unique<PendingSend>(result, 0, code);
  };
  if (!TransporterIsWholeMessage(type, message, size)) {
    LOG(LS_ERROR) << "QVLanMSGTransporter: a send of " << size
                  << " bytes is no whole message of type " << type << "; refused";
    return fail(SR_ERROR, EINVAL);
  }
  if (!m_bRunning.load() || m_bClosedAll.load() || m_bStopped.load()) {
    return fail(SR_ERROR, kQVStreamErrorClosed);
  }
  // How long the message may take: the stream's own waits.
  int64_t waitMs = 0;
  if (whole) {
    waitMs = static_cast<int64_t>(m_StreamOptions.writeAllAttemptMs) *
             std::max(m_StreamOptions.writeAllStallLimit, 1);
  } else {
    waitMs = QVStream::TimeoutToMillis(seconds, microseconds,
                                       static_cast<int64_t>(m_Options.sendTimeoutSeconds) * 1000);
    if (waitMs < 0) waitMs = static_cast<int64_t>(m_Options.sendTimeoutSeconds) * 1000;
  }

  auto record = std::make_shared<SendRecord>();
  record->type = type;
  record->sync = sync;
  const auto* bytes = static_cast<const uint8_t*>(message);
  record->bytes.assign(bytes, bytes + size);
  const bool onThread = OnOwnThread();
  bool refused = false;
  bool direct = false;
  {
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    // Stop empties the queue under this lock once it is marked stopped, then drops
    // what was posted to the event thread: a message queued or posted after that
    // would wait for nobody. So the check and the posts happen under the lock.
    if (m_bStopped.load()) return fail(SR_ERROR, kQVStreamErrorClosed);
    TransporterThread* thread = m_pThread.load();
    if (m_Queue.size() >= static_cast<size_t>(std::max(m_Options.maxQueuedMessages, 1)) ||
        m_QueuedBytes + size > m_Options.maxQueuedBytes) {
      refused = true;
      if (!m_bRefusalLogged) {
        LOG(LS_ERROR) << "QVLanMSGTransporter: " << m_Queue.size() << " messages (" << m_QueuedBytes
                      << " bytes) wait to be written; sends fail";
        m_bRefusalLogged = true;
      }
      if (!sync && TransporterSendRoute(type) != 0) {
        (TransporterSendRoute(type) == CT_DATA_SEND ? m_RefusedData : m_RefusedCommands)++;
        if (thread != nullptr && !m_bRefusalPosted.exchange(true)) {
          thread->Post(this, kTransporterReportRefused);
        }
      }
    } else if (!onThread && thread != nullptr && m_Queue.empty() && !m_bDirectPosted.load() &&
               WriteDirectLocked(record, thread)) {
      // While the event thread has yet to report the last such write, the sender
      // writes back to back: its messages queue and go out in one run of the event
      // thread, instead of waking it once for each message.
      direct = true;
    } else {
      m_Queue.push_back(record);
      m_QueuedBytes += size;
      ++m_QueuedTotal;
      if (!onThread && thread != nullptr && !m_bDrainPosted.exchange(true)) {
        thread->Post(this, kTransporterDrain);
      }
    }
  }
  if (refused) return fail(SR_BLOCK, kQVStreamErrorHeld);
  if (direct) return std::make_unique<PendingSend>(SR_SUCCESS, size, 0);
  if (onThread) {
    // A synchronous send (a hand-over among them) is written by its Wait: a writer
    // that hands over under its lock neither writes the queue nor hears completions
    // under it.
    if (!sync) Pump();
    return std::make_unique<PendingSend>(record, this, talk_base::TimeMillisAfter(waitMs));
  }
  return std::make_unique<PendingSend>(
      record, nullptr, talk_base::TimeMillisAfter(waitMs + m_Options.syncSendGraceMs));
}

bool QVLanMSGTransporter::WriteDirectLocked(const std::shared_ptr<SendRecord>& record,
                                            TransporterThread* thread) {
  // The event thread takes a channel out of use before it goes back to the hub, and
  // returns it only after passing this lock (ReturnDeadChannels): the channel read
  // here lives until the write below has ended.
  QVLanStream* channel = m_pChannel.load();
  if (channel == nullptr || m_State.load() != kStateNormal || m_bClosedAll.load() ||
      channel->IsHeld()) {
    return false;
  }
  size_t written = 0;
  int error = 0;
  channel->WriteAvailable(record->bytes.data(), record->bytes.size(), &written, &error);
  record->offset = written;
  // A part, or an error: the event thread goes on from here as with any queued
  // message.
  if (written != record->bytes.size()) return false;
  const int route = TransporterSendRoute(record->type);
  if (route != 0) {
    ++(route == CT_DATA_SEND ? m_DirectData : m_DirectCommands);
    if (!m_bDirectPosted.exchange(true)) thread->Post(this, kTransporterReportDirect);
  }
  return true;
}

void QVLanMSGTransporter::TakeDirectCompletions() {
  // Every message written on its sender's thread went out before anything queued
  // after it: its completion comes first.
  for (const auto& [counter, type] :
       {std::make_pair(&m_DirectCommands, static_cast<int>(CT_COMMAND_SEND)),
        std::make_pair(&m_DirectData, static_cast<int>(CT_DATA_SEND))}) {
    for (int n = counter->exchange(0); n > 0; --n) {
      m_PendingEvents.push_back(PendingEvent{type, talk_base::SE_WRITE, 0, {}});
    }
  }
}

void QVLanMSGTransporter::Finish(const std::shared_ptr<SendRecord>& record, StreamResult result,
                                 size_t count, int error) {
  bool abandoned = false;
  {
    std::lock_guard<std::mutex> lock(record->mutex);
    if (record->done) return;
    record->done = true;
    record->result = result;
    record->count = count;
    record->error = error;
    abandoned = record->abandoned;
  }
  record->done_cv.notify_all();
  if (result != SR_SUCCESS) {
    LOG(LS_ERROR) << (record->sync ? "execSyncSendPacket" : "execSendPacket")
                  << ":  Send lan msg error (type " << record->type << ", result " << result
                  << ", error " << error << ")";
  }
  TakeDirectCompletions();
  const int route = TransporterSendRoute(record->type);
  if (route != 0) {
    m_PendingEvents.push_back(PendingEvent{
        route, talk_base::SE_WRITE, abandoned && result == SR_SUCCESS ? 0 : error, {}});
  }
}

void QVLanMSGTransporter::PopFront(const std::shared_ptr<SendRecord>& record) {
  std::lock_guard<std::mutex> lock(m_QueueMutex);
  if (m_Queue.empty() || m_Queue.front() != record) return;
  m_QueuedBytes -= record->bytes.size();
  m_Queue.pop_front();
  if (m_Queue.empty()) m_bRefusalLogged = false;
}

void QVLanMSGTransporter::Pump() {
  QV_DCHECK_MSG(OnOwnThread(), "transporter work off the hub's event thread");
  if (m_bPumping) return;
  m_bPumping = true;
  while (true) {
    std::shared_ptr<SendRecord> record;
    {
      std::lock_guard<std::mutex> lock(m_QueueMutex);
      if (m_Queue.empty()) break;
      record = m_Queue.front();
    }
    QVLanStream* channel = m_pChannel.load();
    if (record->offset == 0) {
      bool abandoned = false;
      {
        std::lock_guard<std::mutex> lock(record->mutex);
        abandoned = record->abandoned;
      }
      if (abandoned) {
        // Its sender was told it failed; it never began, so it is not sent.
        Finish(record, SR_BLOCK, 0, kQVStreamErrorHeld);
        PopFront(record);
        continue;
      }
    }
    if (m_bStopped.load() || m_bClosedAll.load()) {
      Finish(record, SR_ERROR, 0, kQVStreamErrorClosed);
      PopFront(record);
      continue;
    }
    if (m_State.load() == kStateRecovering || channel == nullptr) {
      AnswerDuringRecovery(record);
      PopFront(record);
      continue;
    }
    if (record->offset == 0 && channel->IsHeld()) {
      Finish(record, SR_BLOCK, 0, kQVStreamErrorHeld);
      PopFront(record);
      continue;
    }
    size_t written = 0;
    int error = 0;
    const StreamResult result =
        channel->WriteAvailable(record->bytes.data() + record->offset,
                                record->bytes.size() - record->offset, &written, &error);
    record->offset += written;
    if (record->offset == record->bytes.size()) {
      // A whole message went out: the channel moves again.
      m_bStalled = false;
      Finish(record, SR_SUCCESS, record->bytes.size(), 0);
      PopFront(record);
      continue;
    }
    // The channel reports SE_WRITE once it has room again.
    if (result == SR_BLOCK) break;
    Finish(record, SR_ERROR, record->offset, error);
    PopFront(record);
  }
  m_bPumping = false;
  EmitPending();
}

void QVLanMSGTransporter::EmitPending() {
  while (!m_PendingEvents.empty()) {
    std::vector<PendingEvent> events;
    events.swap(m_PendingEvents);
    for (PendingEvent& event : events) {
      if (m_bStopped.load()) return;
      if (event.events == talk_base::SE_READ) {
        QVLanTransporterStream* stream = GetOrCreateTransporterStream(event.streamType);
        if (stream == nullptr) return;
        stream->SetReceivedMessage(std::move(event.message));
      }
      Report(event.streamType, event.events, event.error);
    }
  }
}

void QVLanMSGTransporter::FlushUntil(const std::shared_ptr<SendRecord>& record, int64_t deadline) {
  QVLanStream* const first = m_pChannel.load();
  for (bool waited = false;; waited = true) {
    Pump();
    {
      std::lock_guard<std::mutex> lock(record->mutex);
      if (record->done) return;
    }
    const int64_t left = deadline - talk_base::TimeMillis();
    QVLanStream* channel = m_pChannel.load();
    // A run of sends (one for each message the thread hands on) to a peer that
    // reads nothing (or a byte now and then) would hold this thread, and what it
    // serves, for the bound of every send: after the first that waited out its
    // bound, none waits.
    if (m_bStalled && channel == first) return;
    if (waited && left <= 0 && channel == first && channel != nullptr && !m_bPumping) {
      LOG(LS_WARNING) << "QVLanMSGTransporter: a send waited out its bound; the sends on this "
                         "thread wait no more until a message is written whole";
      m_bStalled = true;
    }
    // Inside the queue work itself nothing more can be written from here.
    if (left <= 0 || m_bPumping || channel == nullptr || channel->GetSocket() == nullptr) return;
    channel->GetSocket()->WaitForEvents(talk_base::DE_WRITE, static_cast<int>(left / 1000),
                                        static_cast<int>((left % 1000) * 1000));
  }
}

void QVLanMSGTransporter::AnswerDuringRecovery(const std::shared_ptr<SendRecord>& record) {
  if (record->type == PT_COMMAND_ASYNC) {
    LocalErrorReply(record->bytes);
    Finish(record, SR_SUCCESS, record->bytes.size(), 0);
    return;
  }
  Finish(record, SR_BLOCK, 0, kQVStreamErrorHeld);
}

bool QVLanMSGTransporter::LocalErrorReply(const std::vector<uint8_t>& message) {
  Map returns;
  returns[kQVSErrorCodeKey] = QVObj(static_cast<int32_t>(kQVSError_ChannelRecovering));
  uint8_t* composed = nullptr;
  const int length = QVCommandManager::CreateCommandReturn(
      message.data() + QVPacketHeader::kSize,
      static_cast<int>(message.size() - QVPacketHeader::kSize), &returns, &composed);
  if (length < 0) return false;
  if (length == 0) return true;
  std::vector<uint8_t> reply;
  const bool framed = QVPacketHeader::Compose(PT_ASYNC_RETURN, QVPacketHeader::kAnswerVersion,
                                              composed, static_cast<size_t>(length), &reply);
  std::free(composed);
  if (!framed) return false;
  m_PendingEvents.push_back(
      PendingEvent{CT_COMMAND_RECEIVE, talk_base::SE_READ, 0, std::move(reply)});
  return true;
}

// ---- Receiving ----

void QVLanMSGTransporter::OnTransportChannelEvent(talk_base::StreamInterface* stream, int events,
                                                  int error) {
  QV_DCHECK_MSG(OnOwnThread(), "transporter work off the hub's event thread");
  if (m_bStopped.load() || stream != m_pChannel.load()) return;
  if (events & talk_base::SE_READ) ReadChannel();
  if (stream != m_pChannel.load()) return;
  if (events & talk_base::SE_WRITE) Pump();
  if (stream != m_pChannel.load()) return;
  if (events & talk_base::SE_CLOSE) OnChannelClosed(error);
}

void QVLanMSGTransporter::ReadChannel() {
  QVLanStream* channel = m_pChannel.load();
  if (channel == nullptr || m_bClosedAll.load()) return;
  if (channel->IsHeld()) {
    // The peer sent something: a sign of life, though the hold drops it.
    m_LastReceive = Now();
    // The hold's drop handler takes the bytes: a message in progress is lost.
    if (!m_bHeldLogged) {
      LOG(LS_WARNING) << "OnTransportChannelEvent: the transporter channel is held; its bytes "
                         "are dropped";
      m_bHeldLogged = true;
    }
    m_Assembler.Reset();
    return;
  }
  m_bHeldLogged = false;
  if (m_Scratch.size() != kTransporterReadChunk) m_Scratch.resize(kTransporterReadChunk);
  size_t budget = m_Options.readBudgetBytes;
  while (budget > 0 && channel == m_pChannel.load() && !m_bStopped.load()) {
    size_t got = 0;
    int error = 0;
    const StreamResult result = channel->Read(m_Scratch.data(), m_Scratch.size(), &got, &error);
    if (result == SR_BLOCK) break;
    if (result == SR_SUCCESS && got > 0) {
      // Every byte is a sign of life; an event that brings none is not.
      m_LastReceive = Now();
      if (m_bPassive && m_State.load() == kStateRecovering) {
        LOG(LS_INFO) << "OnTransportChannelEvent: the channel speaks again";
        m_State = kStateNormal;
      }
      FeedBytes(m_Scratch.data(), got);
      budget -= std::min(got, budget);
      // A short read emptied the socket: the next bytes raise an event of their
      // own, so no read just to hear that nothing is left.
      if (got < m_Scratch.size()) break;
      continue;
    }
    if (result == talk_base::SR_EOS || (result == SR_ERROR && error == kQVStreamErrorPeerClosed)) {
      OnChannelClosed(0);
      return;
    }
    LOG(LS_ERROR) << "OnTransportChannelEvent: LanMSGTransporter read msg failed! Error code:"
                  << error;
    BrokenChannel();
    return;
  }
  if (channel == m_pChannel.load()) CheckMessageDeadline(Now());
}

void QVLanMSGTransporter::FeedBytes(const uint8_t* data, size_t size) {
  QVLanStream* channel = m_pChannel.load();
  size_t offset = 0;
  while (offset < size) {
    const bool fresh = m_Assembler.Buffered() == 0;
    offset += m_Assembler.Feed(data + offset, size - offset);
    if (fresh && m_Assembler.Buffered() > 0) m_MessageStart = Now();
    if (!m_Assembler.HasMessage()) continue;
    Route(m_Assembler.TakeMessage());
    if (m_bStopped.load() || m_bClosedAll.load() || channel != m_pChannel.load()) return;
  }
}

void QVLanMSGTransporter::Route(std::vector<uint8_t> message) {
  QVPacketHeader header;
  QVPacketHeader::Read(message.data(), message.size(), &header);
  if (header.Type == PT_ALIVE_CHECK) {
    SendPacket(PT_ALIVE_ANSWER, kTransporterAliveAnswer, sizeof(kTransporterAliveAnswer));
    return;
  }
  const int route = TransporterReceiveRoute(header.Type);
  if (route == 0) {
    LOG(LS_VERBOSE) << "OnTransportChannelEvent: message of type " << header.Type << " dropped";
    return;
  }
  if (header.Type == PT_DATA && header.Length < kTransporterDataAddressSize) {
    LOG(LS_ERROR) << "OnTransportChannelEvent: a data message of " << header.Length
                  << " bytes has no address; dropped";
    return;
  }
  Deliver(route, std::move(message));
}

void QVLanMSGTransporter::Deliver(int streamType, std::vector<uint8_t> message) {
  QVLanTransporterStream* stream = GetOrCreateTransporterStream(streamType);
  if (stream == nullptr) return;
  stream->SetReceivedMessage(std::move(message));
  Report(streamType, talk_base::SE_READ, 0);
}

void QVLanMSGTransporter::Report(int streamType, int events, int error) {
  if (m_bEventsHeld.load()) {
    // A read waits as its message in the stream; a close as the flag.
    if (events == talk_base::SE_WRITE) {
      if (m_HeldWrites.size() < static_cast<size_t>(std::max(m_Options.maxQueuedMessages, 1))) {
        m_HeldWrites.emplace_back(streamType, error);
      }
    } else if (events == talk_base::SE_CLOSE) {
      m_bCloseHeld = true;
    }
    return;
  }
  QVLanTransporterStream* stream = GetOrCreateTransporterStream(streamType);
  if (stream == nullptr) return;
  stream->SignalEvent(stream, events, error);
}

void QVLanMSGTransporter::EmitHeld() {
  if (!m_bEventsHeld.exchange(false) || m_bStopped.load()) return;
  std::vector<std::pair<int, QVLanTransporterStream*>> streams;
  {
    std::lock_guard<std::mutex> lock(m_StreamsMutex);
    for (auto& [type, stream] : m_Streams) streams.emplace_back(type, stream);
  }
  // Each read event takes the oldest message of its stream.
  for (auto& [type, stream] : streams) {
    for (size_t n = stream->GetUnreadCount(); n > 0; --n) {
      if (m_bStopped.load()) return;
      stream->SignalEvent(stream, talk_base::SE_READ, 0);
    }
  }
  std::vector<std::pair<int, int>> writes;
  writes.swap(m_HeldWrites);
  for (const auto& [type, error] : writes) {
    if (m_bStopped.load()) return;
    Report(type, talk_base::SE_WRITE, error);
  }
  if (!m_bCloseHeld) return;
  m_bCloseHeld = false;
  for (auto& [type, stream] : streams) {
    if (m_bStopped.load()) return;
    stream->SignalEvent(stream, talk_base::SE_CLOSE, 0);
  }
}

void QVLanMSGTransporter::CheckMessageDeadline(uint32_t now) {
  if (!m_Assembler.InMessage()) return;
  if (now - m_MessageStart < static_cast<uint32_t>(m_Options.messageCompleteMs)) return;
  LOG(LS_ERROR) << "OnTransportChannelEvent: LanMSGTransporter read msg failed! - a message of "
                << m_Assembler.Buffered() << " bytes so far is not whole after "
                << (now - m_MessageStart) << " ms";
  BrokenChannel();
}

void QVLanMSGTransporter::OnChannelClosed(int error) {
  LOG(LS_INFO) << "closing channel:" << TransporterAddressOf(m_pChannel.load())
               << ", running state:" << (m_bRunning.load() ? "yes" : "no") << ", error:" << error;
  // A message cut short is no orderly end, whatever the close says.
  m_bClosedInOrder = error == 0 && !m_Assembler.InMessage();
  if (m_bRunning.load() && !m_bPassive && RecoverChannel()) return;
  CloseAll();
}

void QVLanMSGTransporter::BrokenChannel() {
  m_bClosedInOrder = false;
  if (!m_bPassive) {
    if (!RecoverChannel()) {
      LOG(LS_INFO) << "Recover channel failed!!!";
      CloseAll();
    }
    return;
  }
  // Closed, so that the peer recovers at once; the peer's new channel is taken in.
  LOG(LS_INFO) << "closing the broken channel:" << TransporterAddressOf(m_pChannel.load())
               << "; waiting for the peer's new channel";
  ReleaseChannel();
  m_State = kStateRecovering;
  Pump();
  TransporterThread* thread = m_pThread.load();
  if (thread != nullptr) thread->Post(this, kTransporterReturnDead);
}

void QVLanMSGTransporter::ReleaseChannel() {
  QVLanStream* channel = m_pChannel.exchange(nullptr);
  m_ChannelConnection.disconnect();
  m_Assembler.Reset();
  // It may be emitting right now: it goes back to the hub later.
  if (channel != nullptr) m_DeadChannels.push_back(channel);
}

void QVLanMSGTransporter::ReturnDeadChannels() {
  std::vector<QVLanStream*> dead;
  dead.swap(m_DeadChannels);
  // A sender writing on its own thread holds this lock while it uses the channel it
  // read; those channels are out of use now, so after this pass nobody writes to
  // them.
  if (!dead.empty()) {
    std::lock_guard<std::mutex> writers(m_QueueMutex);
  }
  if (!dead.empty()) LOG(LS_INFO) << "return dead channel";
  for (QVLanStream* channel : dead) {
    if (m_pHub != nullptr) m_pHub->ReturnChannel(channel);
  }
}

bool QVLanMSGTransporter::RecoverChannel() {
  if (m_bStopped.load() || m_bClosedAll.load()) return false;
  if (m_State.exchange(kStateRecovering) != kStateRecovering) {
    ++m_Recoveries;
    LOG(LS_INFO) << "RecoverChannel: channel recovering; commands are answered here";
    Pump();
  }
  if (m_bPassive) return true;
  if (m_bRecovering.load()) return true;
  // The channels of earlier recoveries have long been replaced.
  ReturnDeadChannels();
  ReleaseChannel();
  // The last one has posted its outcome, which is why this runs: it only returns.
  if (m_RecoveryThread.joinable()) m_RecoveryThread.join();
  m_bRecovering = true;
  auto abort = std::make_shared<SocketAbort>();
  {
    std::lock_guard<std::mutex> lock(m_LifeMutex);
    m_bRecoveryDone = false;
    m_RecoveryAbort = abort;
  }
  // The request ends within the channel creator's connect, write and answer
  // bounds, or at once when Stop aborts it.
  m_RecoveryThread = std::thread([this, abort] {
    pthread_setname_np(pthread_self(), "LanTransRecover");
    int error = 0;
    QVStream* stream = nullptr;
    {
      const SocketAbort::Scope abortable(abort.get());
      stream = m_pHub->RequestConnectedStream(QVStream::kOperationModeEvent, CT_MESSAGE_TRANSPORTER,
                                              CT_MESSAGE_TRANSPORTER, 2, &error);
    }
    std::lock_guard<std::mutex> lock(m_LifeMutex);
    // Once Stop has begun nobody takes the outcome; the new channel stays in the
    // hub's cache, which deletes it with the hub.
    if (!m_bStopped.load()) {
      m_pThread.load()->Post(
          this, kTransporterRecovered,
          new talk_base::TypedMessageData<std::pair<QVStream*, int>>({stream, error}));
    }
    // Told under the lock: once Stop sees it, this thread touches the transporter
    // no more.
    m_bRecoveryDone = true;
    m_LifeCv.notify_all();
  });
  return true;
}

void QVLanMSGTransporter::OnRecoveryResult(QVStream* stream, int error) {
  m_bRecovering = false;
  if (m_bStopped.load() || m_bClosedAll.load()) return;
  auto* channel = dynamic_cast<QVLanStream*>(stream);
  if (channel == nullptr) {
    LOG(LS_ERROR) << "RecoverChannel: RequestConnectedStream with error: " << error;
    LOG(LS_INFO) << "Recover channel failed!!!";
    if (m_bClosedInOrder && error == QVLanChannelCreator::kChannelRefusedByPeer) {
      LOG(LS_INFO) << "RecoverChannel: the peer closed the channel and refused a new one: it "
                      "ended the session";
      std::lock_guard<std::recursive_mutex> lock(*m_pHub->GetSignalLock());
      SignalPeerEndedSession();
    }
    m_bClosedInOrder = false;
    CloseAll();
    return;
  }
  m_bClosedInOrder = false;
  TakeChannel(channel);
}

void QVLanMSGTransporter::DropBegunMessage() {
  // Only the front can have begun: a sender writes directly only to an empty queue,
  // and the event thread writes the front alone.
  std::shared_ptr<SendRecord> begun;
  {
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    if (!m_Queue.empty() && m_Queue.front()->offset > 0) begun = m_Queue.front();
  }
  if (begun == nullptr) return;
  LOG(LS_INFO) << "a message of type " << begun->type << " begun on the old channel ("
               << begun->offset << " of " << begun->bytes.size() << " bytes) is dropped";
  AnswerDuringRecovery(begun);
  PopFront(begun);
}

void QVLanMSGTransporter::TakeChannel(QVLanStream* channel) {
  // The peer reads the new channel from a message boundary.
  DropBegunMessage();
  m_Assembler.Reset();
  m_LastReceive = Now();
  m_bStalled = false;
  m_pChannel = channel;
  m_ChannelConnection = channel->SignalEvent.connect(
      sigc::mem_fun(*this, &QVLanMSGTransporter::OnTransportChannelEvent));
  LOG(LS_INFO) << "new channel:" << TransporterAddressOf(channel);
  m_State = kStateNormal;
  // Its first bytes may have come before the slot: read them now.
  ReadChannel();
  if (channel == m_pChannel.load()) Pump();
}

void QVLanMSGTransporter::ReplaceChannel(QVStream* stream) {
  auto* channel = dynamic_cast<QVLanStream*>(stream);
  if (channel == nullptr || m_bStopped.load() || m_bClosedAll.load()) return;
  LOG(LS_INFO) << "Replace recovered transport channel from formal dead channel";
  ReleaseChannel();
  ReturnDeadChannels();
  TakeChannel(channel);
}

void QVLanMSGTransporter::OnChannelRequest(unsigned type, bool* accept,
                                           QVStream::OperationMode* mode, int kind) {
  if (type != CT_MESSAGE_TRANSPORTER || kind != 2 || !m_bPassive) return;
  if (m_bStopped.load() || m_bClosedAll.load()) return;
  LOG(LS_INFO) << "Establishing recovered transport channel";
  *accept = true;
  *mode = QVStream::kOperationModeEvent;
}

void QVLanMSGTransporter::OnChannelAccepted(QVStream* stream, unsigned type, int kind) {
  if (type != CT_MESSAGE_TRANSPORTER || kind != 2 || !m_bPassive) return;
  TransporterThread* thread = m_pThread.load();
  // Before Start the hub's newest 0x4000 stream is the one SetChannel is given.
  if (thread == nullptr || m_bStopped.load()) return;
  thread->Post(this, kTransporterReplaceChannel,
               new talk_base::TypedMessageData<QVStream*>(stream));
}

// ---- Keep-alive and the end ----

void QVLanMSGTransporter::SendAliveCheck() {
  SendPacket(PT_ALIVE_CHECK, kTransporterAliveCheck, sizeof(kTransporterAliveCheck));
  ++m_AliveChecks;
}

int QVLanMSGTransporter::OnSchedule(int /*interval*/, void* /*data*/) {
  QV_DCHECK_MSG(OnOwnThread(), "transporter work off the hub's event thread");
  if (m_bStopped.load() || m_bClosedAll.load()) return 0;
  const uint32_t now = Now();
  CheckMessageDeadline(now);
  if (m_bClosedAll.load()) return 0;
  const uint32_t silence = now - m_LastReceive;
  const int next = m_Options.aliveCheckMs;
  if (m_bPassive && silence >= static_cast<uint32_t>(m_Options.passiveCloseMs)) {
    LOG(LS_INFO) << "no message from peer for interval:" << silence << ", and send alive check msg*"
                 << m_AliveChecks << ", send all stream close event";
    CloseAll();
    return 0;
  }
  if (silence < static_cast<uint32_t>(m_Options.overDelayMs)) {
    if (silence < static_cast<uint32_t>(m_Options.aliveCheckMs)) {
      m_AliveChecks = 0;
    } else {
      SendAliveCheck();
    }
    if (m_bOverDelay) EmitDelay(false);
    return next;
  }
  if (silence < static_cast<uint32_t>(m_Options.recoverMs)) {
    SendAliveCheck();
    LOG(LS_INFO) << "no message from peer for alive interval, send alive check. Next schedule:"
                 << next << ", delay:" << silence;
    if (!m_bOverDelay) EmitDelay(true);
    return next;
  }
  LOG(LS_INFO) << "no message from peer for interval:" << silence << ", and send alive check msg*"
               << m_AliveChecks << ", start(/wait for) re-establishing channel";
  if (!RecoverChannel()) {
    LOG(LS_INFO) << "Recover channel failed!!!";
    CloseAll();
    return 0;
  }
  m_AliveChecks = 0;
  if (!m_bOverDelay) EmitDelay(true);
  return next;
}

void QVLanMSGTransporter::EmitDelay(bool over) {
  m_bOverDelay = over;
  {
    std::lock_guard<std::recursive_mutex> lock(*m_pHub->GetSignalLock());
    SignalOverAliveResponeDelayThreshold(over);
  }
  LOG(LS_INFO) << "SignalOverAliveResponeDelayThreshold---" << (over ? "true" : "false");
}

void QVLanMSGTransporter::CloseAll() {
  if (m_bClosedAll.exchange(true)) return;
  m_bRunning = false;
  if (m_pScheduler != nullptr && m_TimerId != 0) m_pScheduler->Cancel(m_TimerId);
  m_TimerId = 0;
  // No recovered channel is taken any more; what is held still goes to the hub's
  // user when it starts delivery.
  DisconnectChannelSignals();
  Pump();
  std::vector<QVLanTransporterStream*> streams;
  {
    std::lock_guard<std::mutex> lock(m_StreamsMutex);
    for (auto& [type, stream] : m_Streams) streams.push_back(stream);
  }
  if (m_bEventsHeld.load()) {
    m_bCloseHeld = true;
    return;
  }
  for (QVLanTransporterStream* stream : streams) {
    if (m_bStopped.load()) return;
    stream->SignalEvent(stream, talk_base::SE_CLOSE, 0);
  }
}

void QVLanMSGTransporter::OnMessage(talk_base::Message* msg) {
  if (msg->message_id == kTransporterStart || msg->message_id == kTransporterStop) {
    TransporterThread* thread = m_pThread.load();
    QV_DCHECK_MSG(thread != nullptr && thread->IsOwnThread(),
                  "the transporter's start or stop off the hub's event thread");
    // The stop tells its waiter last: the transporter may be gone on return.
    if (msg->message_id == kTransporterStart) {
      StartOnThread();
    } else {
      RunStopPart();
    }
    return;
  }
  QV_DCHECK_MSG(OnOwnThread(), "transporter work off the hub's event thread");
  switch (msg->message_id) {
    case kTransporterDrain:
      m_bDrainPosted = false;
      Pump();
      return;
    case kTransporterReplaceChannel:
      ReplaceChannel(static_cast<talk_base::TypedMessageData<QVStream*>*>(msg->pdata)->data());
      return;
    case kTransporterRecovered: {
      const auto& result =
          static_cast<talk_base::TypedMessageData<std::pair<QVStream*, int>>*>(msg->pdata)->data();
      OnRecoveryResult(result.first, result.second);
      return;
    }
    case kTransporterReportRefused: {
      m_bRefusalPosted = false;
      if (m_bStopped.load()) return;
      for (const auto& [counter, type] :
           {std::make_pair(&m_RefusedCommands, static_cast<int>(CT_COMMAND_SEND)),
            std::make_pair(&m_RefusedData, static_cast<int>(CT_DATA_SEND))}) {
        for (int n = counter->exchange(0); n > 0; --n) {
          m_PendingEvents.push_back(
              PendingEvent{type, talk_base::SE_WRITE, kQVStreamErrorHeld, {}});
        }
      }
      if (!m_bPumping) EmitPending();
      return;
    }
    case kTransporterReportDirect:
      m_bDirectPosted = false;
      if (m_bStopped.load()) return;
      TakeDirectCompletions();
      if (!m_bPumping) EmitPending();
      return;
    case kTransporterReturnDead:
      if (!m_bStopped.load()) ReturnDeadChannels();
      return;
    case kTransporterReleaseEvents:
      EmitHeld();
      return;
    default:
      return;
  }
}
