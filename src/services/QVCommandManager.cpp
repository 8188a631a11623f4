/*
 * Routes commands between a peer and local code over two paths. Connected hubs each get a command
 * service, kept in a list under one lock, and outgoing commands go to the first of them; an
 * authorised command instead gets its own stream from the broker and its own executor, tracked
 * until it reports done. Incoming commands are matched by name to process-wide handlers, and calls
 * in progress are recorded so that removing a handler can wait for them. Replies to authorised
 * commands are built statically through the process manager's translator, so a manager must exist
 * and be initialised first.
 */
#include "services/QVCommandManager.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "base/Logging.h"
#include "domain/BelongingsRecord.h"
#include "domain/QVStream.h"
#include "services/AuthChannelProvider.h"
#include "services/QVCommandHandler.h"
#include "services/CommandServiceImp.h"
#include "services/ThreadedCommandExecutor.h"
#include "wire/XMLCommandMsgTranslator.h"

namespace {
std::atomic<QVCommandManager*> g_ProcessManager{nullptr};
}  // namespace

// The manager constructed last becomes the process one, replacing an earlier pointer.
QVCommandManager::QVCommandManager()
    : m_HandlerWaitMs(CommandServiceImp::kDefaultHandlerWaitMs) {
  g_ProcessManager = this;
}

// Aborts the running executors, then waits up to kExecutorDrainMs for the list to empty. The wait
// releases m_ExecutorLock, which OnExecutorDone needs to remove its entry.
QVCommandManager::~QVCommandManager() {
  bool drained = true;
  {
    std::unique_lock<std::mutex> lock(m_ExecutorLock);
    for (CommandExecutor* executor : m_Executors)
      static_cast<ThreadedCommandExecutor*>(executor)->Abort();
    drained = m_ExecutorsGone.wait_for(lock, std::chrono::milliseconds(kExecutorDrainMs),
                                       [this] { return m_Executors.empty(); });
  }
  if (!drained) {
    // Their threads still use the translator: keep it rather than free it under them.
    LOG(LS_ERROR) << "~QVCommandManager: authorised commands still run; translator kept";
    (void)m_pTranslator.release();
  }
  // Clears the global only if it still points here: if manager B was made after A, destroying A
  // leaves B in place.
  QVCommandManager* self = this;
  g_ProcessManager.compare_exchange_strong(self, nullptr);
}

QVCommandManager* QVCommandManager::GetProcessManager() { return g_ProcessManager.load(); }

// A repeated call keeps the existing translator, so pointers obtained from it stay valid.
bool QVCommandManager::Init() {
  if (!m_pTranslator) m_pTranslator = std::make_unique<XMLCommandMsgTranslator>();
  return true;
}

// A null hub or a failed bind returns false, lists nothing and leaves *out untouched. The service
// is listed only once bound, so other threads never find a half-made one.
bool QVCommandManager::AddCommandService(QVStreamHub* hub, CommandServiceImp** out) {
  if (hub == nullptr) return false;
  std::lock_guard<std::recursive_mutex> lock(m_ServiceLock);
  LOG(LS_INFO) << "Before Add CMD service, count:" << m_Services.size();
  auto* service = new CommandServiceImp(this);
  service->SetHandlerWaitLimitMs(m_HandlerWaitMs.load());
  if (!service->BindStreamHub(hub)) {
    delete service;
    return false;
  }
  m_Services.push_back(service);
  if (out != nullptr) *out = service;
  LOG(LS_INFO) << "Add CMD service, count:" << m_Services.size();
  return true;
}

// Unlists the first service bound to the hub; an unknown hub is ignored.
void QVCommandManager::RemoveCommandService(QVStreamHub* hub) {
  CommandServiceImp* service = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(m_ServiceLock);
    LOG(LS_INFO) << "Before Remove CMD service, count:" << m_Services.size();
    auto it = std::find_if(m_Services.begin(), m_Services.end(),
                           [hub](CommandServiceImp* s) { return s->GetStreamHub() == hub; });
    if (it == m_Services.end()) return;
    service = *it;
    m_Services.erase(it);
    LOG(LS_INFO) << "Remove CMD service, count:" << m_Services.size();
  }
  // The service is already off the list, so no new command can reach it through the manager, and
  // m_ServiceLock is free while it detaches. The pointer is not used after DeleteWhenIdle.
  service->BindStreamHub(nullptr);
  service->DeleteWhenIdle();
}

// The hub argument is ignored: the answer is the sole service, and null with none or with two or
// more.
CommandServiceImp* QVCommandManager::GetCommandService(QVStreamHub*) {
  std::lock_guard<std::recursive_mutex> lock(m_ServiceLock);
  return m_Services.size() == 1 ? m_Services.front() : nullptr;
}

int QVCommandManager::GetCommandServiceCount() {
  std::lock_guard<std::recursive_mutex> lock(m_ServiceLock);
  return static_cast<int>(m_Services.size());
}

bool QVCommandManager::AddCommandHandler(const std::string& name, QVCommandHandler* handler) {
  std::lock_guard<std::mutex> lock(m_HandlerLock);
  m_GlobalHandlers.emplace(name, handler);
  return true;
}

// Drops one registration of the handler under this name, then waits for its running calls on other
// threads. Calls are matched by handler, so one started under another name is waited for too. The
// wait is bounded by m_HandlerWaitMs; when it runs out, the call may still be using the handler.
void QVCommandManager::RemoveCommandHandler(const std::string& name,
                                            QVCommandHandler* handler) {
  std::unique_lock<std::mutex> lock(m_HandlerLock);
  auto range = m_GlobalHandlers.equal_range(name);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second == handler) {
      m_GlobalHandlers.erase(it);
      break;
    }
  }
  const std::thread::id self = std::this_thread::get_id();
  auto runsElsewhere = [&] {
    for (const RunningCall& call : m_RunningCalls) {
      // The caller's own thread is excluded, so a handler can remove itself from inside OnCommand
      // without waiting for itself.
      if (call.handler == handler && call.thread != self) return true;
    }
    return false;
  };
  if (!m_CallEnded.wait_for(lock, std::chrono::milliseconds(m_HandlerWaitMs.load()),
                            [&] { return !runsElsewhere(); }))
    LOG(LS_ERROR) << "RemoveCommandHandler: a call of the handler of \"" << name
                  << "\" still runs";
}

bool QVCommandManager::HandleCommand(const std::string& name, Map* arguments, Map* returns) {
  QVCommandHandler* handler = nullptr;
  std::list<RunningCall>::iterator running;
  {
    std::lock_guard<std::mutex> lock(m_HandlerLock);
    auto range = m_GlobalHandlers.equal_range(name);
    for (auto it = range.first; it != range.second; ++it) {
      if (handler != nullptr)
        LOG(LS_ERROR) << "Command handler for command, " << name << " duplicate!!!";
      // With several handlers under one name, the last in the range is the one called.
      handler = it->second;
    }
    if (handler == nullptr) return false;
    // Recorded under the same lock as the lookup, so a removal either prevents the call or sees it
    // running. The lock is then released, which lets the handler add or remove handlers itself.
    running = m_RunningCalls.insert(m_RunningCalls.end(),
                                    RunningCall{handler, std::this_thread::get_id()});
  }
  // Ends the call's record even when the handler throws.
  struct Finish {
    QVCommandManager* self;
    std::list<RunningCall>::iterator running;
    ~Finish() {
      {
        std::lock_guard<std::mutex> lock(self->m_HandlerLock);
        self->m_RunningCalls.erase(running);
      }
      self->m_CallEnded.notify_all();
    }
  } finish{this, running};
  // Handlers always get a non-null argument map, while returns may be null.
  Map none;
  handler->OnCommand(name, arguments != nullptr ? arguments : &none, returns);
  return true;
}

// Uses the oldest service even when several are listed, whereas CanSendCommand reports true only
// with exactly one.
bool QVCommandManager::IssueCommand(const std::string& name, Map* arguments,
                                    QVCommandHandler* returnHandler) {
  std::lock_guard<std::recursive_mutex> lock(m_ServiceLock);
  if (m_Services.empty()) return false;
  return m_Services.front()->IssueCommand(name, arguments, returnHandler, 0, nullptr);
}

QVJob* QVCommandManager::IssueJob(const std::string& name, Map* arguments,
                                  QVJobEventHandler* eventHandler) {
  std::lock_guard<std::recursive_mutex> lock(m_ServiceLock);
  if (m_Services.empty()) return nullptr;
  return m_Services.front()->IssueJob(name, arguments, eventHandler);
}

bool QVCommandManager::CanSendCommand() {
  std::lock_guard<std::recursive_mutex> lock(m_ServiceLock);
  return m_Services.size() == 1 && m_Services.front()->CanSendCommand();
}

bool QVCommandManager::CanReceiveCommand() {
  std::lock_guard<std::recursive_mutex> lock(m_ServiceLock);
  return m_Services.size() == 1 && m_Services.front()->CanReceiveCommand();
}

// True means the executor's thread started, not that the peer accepted the command. Until then the
// executor and channel belong to this method, and each failure path deletes both.
bool QVCommandManager::IssueAuthorizedCommand(BelongingsRecord* peer, const std::string& name,
                                              Map* arguments, QVCommandHandler* returnHandler) {
  AuthChannelProvider* broker = m_pBroker.load();
  if (peer == nullptr || broker == nullptr) return false;
  QVStream* channel = broker->GetAuthChannel(*peer);
  if (channel == nullptr) return false;
  auto* executor = new ThreadedCommandExecutor();
  executor->SetManager(this);
  executor->SetStream(channel, nullptr, true);
  if (!executor->ComposeAuthorized(name, arguments, returnHandler, peer->m_UserName,
                                   peer->m_Password)) {
    LOG(LS_ERROR) << "IssueAuthorizedCommand: " << "Parse command error";
    delete executor;
    delete channel;
    return false;
  }
  executor->SignalDone.connect([this](CommandExecutor* done) { OnExecutorDone(done); });
  {
    std::lock_guard<std::mutex> lock(m_ExecutorLock);
    // Listed before Issue, since a quick executor could otherwise finish first and be added after
    // its removal, leaving a stale entry for the destructor to abort.
    m_Executors.push_back(executor);
  }
  if (!executor->Issue()) {
    LOG(LS_ERROR) << "IssueAuthorizedCommand: the executor thread did not start";
    {
      std::lock_guard<std::mutex> lock(m_ExecutorLock);
      // Unlisted before the delete, so the destructor cannot abort a freed executor.
      m_Executors.remove(executor);
    }
    delete executor;
    delete channel;
    return false;
  }
  return true;
}

void QVCommandManager::OnExecutorDone(CommandExecutor* executor) {
  // Notified under the lock: the destructor may free the condition as soon as it
  // sees the list empty.
  std::lock_guard<std::mutex> lock(m_ExecutorLock);
  m_Executors.remove(executor);
  m_ExecutorsGone.notify_all();
}

// Returns the reply's length and puts the buffer in *out, or returns 0 with *out untouched when
// there is nothing to send.
int QVCommandManager::CreateCommandReturn(const uint8_t* message, int length, Map* returns,
                                          uint8_t** out) {
  QVCommandManager* manager = g_ProcessManager.load();
  if (manager == nullptr || manager->GetTranslator() == nullptr || message == nullptr ||
      length <= 0 || out == nullptr)
    return 0;
  CommandMsgTranslator* translator = manager->GetTranslator();
  std::string name;
  Map arguments;
  bool returnWanted = false;
  if (!translator->Parse(CommandMsgTranslator::kCommand, reinterpret_cast<const char*>(message),
                         length, name, arguments, returnWanted)) {
    LOG(LS_ERROR) << "CreateCommandReturn: " << "Parse Command Msg error!";
    return 0;
  }
  // The reply is named by this argument: a command carrying EventCallName "R7" is answered by a
  // return called "R7". A missing, non-string or empty value means no reply.
  auto it = arguments.find("EventCallName");
  if (it == arguments.end() || it->second.GetType() != OT_STR ||
      it->second.ToCString()[0] == '\0')
    return 0;
  Map none;
  void* buffer = nullptr;
  const int composed = translator->Compose(CommandMsgTranslator::kReturn, it->second.ToCString(),
                                           returns != nullptr ? *returns : none, false, &buffer);
  if (composed < 1) {
    std::free(buffer);
    return 0;
  }
  *out = static_cast<uint8_t*>(buffer);
  // The buffer passes to the caller, to be released with free, as the failure path above does.
  return composed;
}
