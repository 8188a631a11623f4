#include "lan/LanStreamHoldOn.h"

#include <chrono>

#include "base/Check.h"
#include "base/Logging.h"
#include "core/QVAsyncSocket.h"
#include "core/QVSocketManager.h"
#include "lan/QVLanStream.h"

namespace {

enum LanStreamHoldOnMessage : uint32_t { kLanHoldOnWait = 0 };

}  // namespace

LanStreamHoldOn::LanStreamHoldOn(QVSocketManager* blocking, int waitMs)
    : talk_base::Thread(nullptr), m_pBlocking(blocking), m_WaitMs(waitMs) {
  // A manager of the thread's own, owned by its queue, serves the queue only.
  set_socketserver(new QVSocketManager());
  SetName("LanStreamHoldOn", this);
}

LanStreamHoldOn::~LanStreamHoldOn() { Stop(); }

bool LanStreamHoldOn::Start(talk_base::Runnable* runnable) {
  if (m_bRunning.exchange(true)) return true;
  {
    std::lock_guard<std::mutex> lock(m_EndMutex);
    m_bStopping = false;
  }
  if (!talk_base::Thread::Start(runnable)) {
    m_bRunning = false;
    LOG(LS_ERROR) << "LanStreamHoldOn: the hold-on thread did not start";
    return false;
  }
  return true;
}

void LanStreamHoldOn::Stop() {
  if (m_bRunning.exchange(false)) {
    // A wait posted by a HoldStreams that gave up on it may not have begun yet: it
    // would begin after the check below and hold the join for ever.
    {
      std::lock_guard<std::mutex> lock(m_EndMutex);
      m_bStopping = true;
    }
    StopHoldOn();
  }
  talk_base::Thread::Stop();
}

bool LanStreamHoldOn::HoldStreams(const std::vector<QVStream*>& streams) {
  m_Streams = streams;
  m_Sockets.clear();
  const size_t count = streams.size();
  for (size_t i = 0; i < count; ++i) {
    QVStream* stream = streams[i];
    auto* lan = dynamic_cast<QVLanStream*>(stream);
    QVAsyncSocket* socket = lan != nullptr ? lan->GetSocket() : nullptr;
    LOG(LS_INFO) << "test " << i << "/" << count << " hold on:"
                 << (socket != nullptr ? socket->GetRemoteAddress().ToString() : "-");
    stream->HoldOn();
    // Sockets of the event manager are drained by the hub's event thread.
    if (socket != nullptr && socket->manager() == m_pBlocking) m_Sockets.push_back(socket);
  }
  Post(this, kLanHoldOnWait);
  if (!m_Started.Wait(m_WaitMs)) {
    LOG(LS_ERROR) << "HoldStreams: the hold-on thread did not begin its wait within " << m_WaitMs
                  << " ms";
    return false;
  }
  return true;
}

bool LanStreamHoldOn::StopHoldOn() {
  if (!m_bHolding.load()) return true;
  m_pBlocking->StopHoldOn();
  {
    std::unique_lock<std::mutex> lock(m_EndMutex);
    if (!m_Ended.wait_for(lock, std::chrono::milliseconds(m_WaitMs),
                          [this] { return !m_bHolding.load(); })) {
      LOG(LS_ERROR) << "StopHoldOn: the hold-on wait did not end within " << m_WaitMs
                    << " ms; the streams stay held";
      return false;
    }
  }
  LOG(LS_INFO) << "StopHoldOn - WakeUp SocketManager";
  for (QVStream* stream : m_Streams) stream->Continue();
  m_Streams.clear();
  m_Sockets.clear();
  return true;
}

void LanStreamHoldOn::OnMessage(talk_base::Message* msg) {
  QV_DCHECK_MSG(IsOwnThread(), "the hold-on wait runs on the hold-on thread");
  if (msg->message_id != kLanHoldOnWait) return;
  {
    std::lock_guard<std::mutex> lock(m_EndMutex);
    if (m_bStopping) return;
    m_bHolding = true;
  }
  m_Started.Set();
  const int result =
      m_pBlocking->HoldOnSockets(m_Sockets.data(), static_cast<int>(m_Sockets.size()));
  {
    std::lock_guard<std::mutex> lock(m_EndMutex);
    m_bHolding = false;
  }
  m_Ended.notify_all();
  // After the mark: a listener may continue the hub from here.
  SignalHoldOnDone(1, result);
}
