#include "services/QVJobHolder.h"

#include <pthread.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "base/CriticalSection.h"
#include "base/Logging.h"
#include "domain/QVStream.h"
#include "services/CallName.h"
#include "services/CommandServiceImp.h"
#include "services/JobServiceLink.h"
#include "services/QVCommandManager.h"
#include "services/QVJobEventHandler.h"
#include "services/QVJobImpl.h"
#include "wire/CommandMsgTranslator.h"
#include "wire/QVPacketHeader.h"
#include "wire/QVPacketType.h"

namespace {
// One frame is written whole within this bound, as the command executors do.
constexpr int kJobWriteTimeoutSeconds = 10;
}  // namespace

int QVJobHolder::NextExchangeSerial() { return NextCallSerial(); }

// Shared with the alarm's thread, so that deleting the alarm from inside its own
// callback leaves the thread with valid state to return through.
struct QVJobHolder::Alarm::State {
  std::mutex mutex;
  std::condition_variable wake;
  bool running = false;
  bool stopped = false;
  std::thread::id thread;
};

QVJobHolder::Alarm::Alarm(unsigned timeout)
    : m_TimeOut(timeout), m_State(std::make_shared<State>()) {}

QVJobHolder::Alarm::~Alarm() { Stop(); }

bool QVJobHolder::Alarm::Start(std::function<void(Alarm*)> fired) {
  // Held until m_Thread is assigned: the thread's first step takes the lock, so a
  // callback that stops or deletes the alarm sees the thread recorded.
  std::lock_guard<std::mutex> lock(m_State->mutex);
  if (m_State->running || m_State->stopped || m_Thread.joinable()) return false;
  m_State->running = true;
  std::shared_ptr<State> state = m_State;
  const unsigned timeout = m_TimeOut;
  m_Thread = std::thread([state, timeout, fired = std::move(fired), this] {
    pthread_setname_np(pthread_self(), "QVJobAlarm");
    {
      std::unique_lock<std::mutex> lock(state->mutex);
      state->thread = std::this_thread::get_id();
      state->wake.wait_for(lock, std::chrono::milliseconds(timeout),
                           [&state] { return !state->running; });
      if (!state->running) return;
      state->running = false;  // at most once
    }
    // |this| may be deleted by the callback; nothing below reads it.
    fired(this);
  });
  return true;
}

void QVJobHolder::Alarm::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_State->mutex);
    m_State->running = false;
    m_State->stopped = true;
  }
  m_State->wake.notify_all();
  if (!m_Thread.joinable()) return;
  if (m_Thread.get_id() == std::this_thread::get_id()) {
    m_Thread.detach();  // stopped from its own callback: the thread ends by itself
  } else {
    m_Thread.join();
  }
}

QVJobHolder::QVJobHolder() = default;

QVJobHolder::~QVJobHolder() {
  if (m_bIssued.load()) Finish();
  std::unique_ptr<Alarm> alarm;
  {
    std::lock_guard<std::mutex> lock(m_AlarmLock);
    alarm.swap(m_pAlarm);
  }
  alarm.reset();
  if (m_pLink) {
    // A job never issued (or finished) may still have its names registered.
    // Also after ReleaseEventHandler: the name stays registered until here.
    if (!m_EventCallName.empty()) m_pLink->RemoveCommandHandler(m_EventCallName, this);
    const std::string control = GetControlCallName();
    if (!control.empty()) m_pLink->RemoveCommandHandler(control, this);
    m_pLink->RemoveErrorObserver(this);
  }
}

void QVJobHolder::PrepareControl(const std::string& name) {
  m_JobName = name;
  std::lock_guard<std::mutex> lock(m_NameLock);
  m_ControlCallName =
      MakeCallName(static_cast<uint32_t>(NextExchangeSerial()), kControlCallKind, name);
}

bool QVJobHolder::AttachService(CommandServiceImp* service) {
  if (service == nullptr) return false;
  std::shared_ptr<JobServiceLink> link = service->GetJobLink();
  if (!link) return false;
  m_pManager = service->GetManager();
  m_pLink = link;
  const std::string control = GetControlCallName();
  if (!control.empty()) m_pLink->AddCommandHandler(control, this);
  m_pLink->AddErrorObserver(this);
  m_bAttached = true;
  return true;
}

bool QVJobHolder::SetTransport(QVStream* stream, talk_base::CriticalSection* writeLock) {
  std::lock_guard<std::recursive_mutex> lock(m_JobLock);
  if (m_pStream != nullptr) return false;
  m_pStream = stream;
  m_pWriteLock = writeLock;
  return true;
}

bool QVJobHolder::Compose(const std::string& name, const Map& args, std::string* out) {
  CommandMsgTranslator* translator = m_pManager != nullptr ? m_pManager->GetTranslator() : nullptr;
  if (translator == nullptr) return false;
  void* buffer = nullptr;
  const int length =
      translator->Compose(CommandMsgTranslator::kCommand, name, args, false, &buffer);
  // The header's length field is 16 bits: a longer body cannot be framed.
  const bool ok = length >= 1 && buffer != nullptr && length <= 0xFFFF;
  if (ok) out->assign(static_cast<const char*>(buffer), static_cast<size_t>(length));
  if (length > 0xFFFF) LOG(LS_ERROR) << "job message \"" << name << "\" too long: " << length;
  std::free(buffer);
  return ok;
}

bool QVJobHolder::ComposeJob(const std::string& name, Map& args, QVJobEventHandler* handler) {
  if (handler != nullptr) {
    {
      std::lock_guard<std::recursive_mutex> lock(m_EventLock);
      m_pEventHandler = handler;
    }
    m_EventCallName =
        MakeCallName(static_cast<uint32_t>(NextExchangeSerial()), kEventCallKind, name);
    if (!m_pLink || !m_pLink->AddCommandHandler(m_EventCallName, this)) return false;
  }
  args["EventCallName"] = QVObj(m_EventCallName);
  if (!Compose(name, args, &m_JobMessage)) return false;
  m_bHasJobMessage = true;
  m_JobName = name;
  return true;
}

bool QVJobHolder::Issue() {
  if (!m_bAttached.load() || !m_pLink || !m_pLink->IsAttached()) return false;
  m_bIssued = true;
  if (!m_bHasJobMessage) return true;
  return SendFrame(PT_JOB, m_JobMessage, "execIssueJob", " Send job msg error");
}

void QVJobHolder::Finish() {
  m_bIssued = false;
  if (m_pLink) {
    // The event name is registered whenever one was drawn, even after the
    // handler was released.
    if (!m_EventCallName.empty()) m_pLink->RemoveCommandHandler(m_EventCallName, this);
    const std::string control = GetControlCallName();
    if (!control.empty()) m_pLink->RemoveCommandHandler(control, this);
    m_pLink->RemoveErrorObserver(this);
  }
  // The alarm stays (GetTimeOut still answers); it is stopped outside the alarm
  // lock because its running callback may take that lock.
  std::unique_ptr<Alarm> alarm;
  {
    std::lock_guard<std::mutex> lock(m_AlarmLock);
    alarm.swap(m_pAlarm);
  }
  if (!alarm) return;
  alarm->Stop();
  std::lock_guard<std::mutex> lock(m_AlarmLock);
  if (!m_pAlarm) m_pAlarm = std::move(alarm);
}

bool QVJobHolder::RaiseEvent(Map& args) {
  const std::string control = GetControlCallName();
  if (!control.empty()) args["ControlCallName"] = QVObj(control);
  std::string body;
  if (!Compose(m_EventCallName, args, &body)) return false;
  return SendFrame(PT_COMMAND, body, "execRaiseEvent", " Send event msg error");
}

bool QVJobHolder::Control(Map& args) {
  std::string body;
  if (!Compose(GetControlCallName(), args, &body)) return false;
  return SendFrame(PT_COMMAND, body, "execControl", " Send control msg error");
}

bool QVJobHolder::SendFrame(uint16_t type, const std::string& body, const char* operation,
                            const char* message) {
  std::vector<uint8_t> frame;
  if (!QVPacketHeader::Compose(type, QVPacketHeader::kRequestVersion, body.data(), body.size(),
                               &frame)) {
    LOG(LS_ERROR) << operation << ": " << message;
    return false;
  }
  // The frame is handed over under the job lock, the link's lock and the write
  // lock, and waited for after them: the thread that writes it for the stream (the
  // LAN message transporter's) may need one of them first (a command's return, an
  // event raised from a control, a service error).
  std::unique_ptr<QVStream::PendingWrite> pending;
  {
    std::lock_guard<std::recursive_mutex> lock(m_JobLock);
    if (m_bAttached.load() && m_pStream != nullptr && m_pLink) {
      // Under the link's lock: the service cannot unbind (and free the stream)
      // while the frame is being handed over.
      m_pLink->WithService([&](CommandServiceImp*) {
        if (type == PT_JOB && m_JobName == "KZ_CMD_Transfer")
          LOG(LS_INFO) << "command, Transfer write to socket!!!";
        auto handOver = [&] {
          pending =
              m_pStream->HandOverWrite(frame.data(), frame.size(), kJobWriteTimeoutSeconds, 0);
        };
        if (m_pWriteLock != nullptr) {
          talk_base::CritScope scope(m_pWriteLock);
          handOver();
        } else {
          handOver();
        }
      });
    }
  }
  talk_base::StreamResult result = talk_base::SR_SUCCESS;
  int error = 0;
  if (pending) {
    size_t written = 0;
    result = pending->Wait(&written, &error);
  }
  if (result != talk_base::SR_SUCCESS) {
    LOG(LS_ERROR) << operation << ": " << message << " (error " << error << ")";
    return false;
  }
  return true;
}

void QVJobHolder::SetTimeOut(unsigned milliseconds) {
  std::unique_ptr<Alarm> fresh;
  if (milliseconds != 0) {
    fresh = std::make_unique<Alarm>(milliseconds);
    // Started while only this call holds it: once published, another thread's
    // SetTimeOut or Finish may take it and free it.
    fresh->Start([this](Alarm* alarm) { OnAlarm(alarm); });
  }
  std::unique_ptr<Alarm> old;
  {
    std::lock_guard<std::mutex> lock(m_AlarmLock);
    old.swap(m_pAlarm);
    m_pAlarm = std::move(fresh);
  }
  // Stopped outside the alarm lock: its callback may call SetTimeOut itself.
  old.reset();
}

unsigned QVJobHolder::GetTimeOut() {
  std::lock_guard<std::mutex> lock(m_AlarmLock);
  return m_pAlarm ? m_pAlarm->GetTimeOut() : 0;
}

void QVJobHolder::OnAlarm(Alarm* alarm) {
  const unsigned timeout = alarm->GetTimeOut();
  if (m_pJobImpl != nullptr) m_pJobImpl->OnTimeOut(timeout);
}

Map& QVJobHolder::SetJobData(const Map& data) {
  m_JobData = data;
  return m_JobData;
}

bool QVJobHolder::AcceptJob(const Map& jobArgs) {
  auto it = jobArgs.find("EventCallName");
  if (it == jobArgs.end() || it->second.GetType() != OT_STR || *it->second.ToCString() == '\0') {
    LOG(LS_ERROR) << "AcceptJob: job \"" << m_JobName << "\" carries no EventCallName text";
    return false;
  }
  m_EventCallName = it->second.ToCString();
  return true;
}

void QVJobHolder::ReleaseEventHandler() {
  std::lock_guard<std::recursive_mutex> lock(m_EventLock);
  m_pEventHandler = nullptr;
}

std::string QVJobHolder::GetControlCallName() {
  std::lock_guard<std::mutex> lock(m_NameLock);
  return m_ControlCallName;
}

void QVJobHolder::OnCommand(const std::string& name, Map* arguments, Map* returns) {
  Map noArgs;
  Map noReturns;
  Map& args = arguments != nullptr ? *arguments : noArgs;
  Map& rets = returns != nullptr ? *returns : noReturns;
  if (!m_EventCallName.empty() && name == m_EventCallName) {
    QVObj& control = args["ControlCallName"];  // the handler always sees the key
    if (control.GetType() == OT_STR) {
      std::lock_guard<std::mutex> lock(m_NameLock);
      m_ControlCallName = control.ToCString();
    } else if (control.GetType() != OT_NIL) {
      LOG(LS_WARNING) << "OnCommand: ControlCallName of kind " << control.GetType() << " ignored";
    }
    std::lock_guard<std::recursive_mutex> lock(m_EventLock);
    if (m_pEventHandler != nullptr) m_pEventHandler->OnJobEvent(m_JobName, args, rets);
  }
  const std::string controlName = GetControlCallName();
  if (!controlName.empty() && name == controlName && m_pJobImpl != nullptr)
    m_pJobImpl->OnControl(args, rets);
}

void QVJobHolder::OnServiceError(const std::string&, int) { m_bAttached = false; }

void QVJobHolder::OnMessage(talk_base::Message*) {}
