/*
 * Carries the commands, returns and jobs of one connection over a pair of streams taken from a
 * hub. Outgoing commands go out through an executor, or through a deliverer when an exchange is
 * named, and are listed before the write so that an early return finds them. Incoming commands go
 * through DispatchCommand, which tries the local handlers before the manager's; exchange messages
 * go through HandleInternalCommand. Writers share m_WriteLock, while handlers, executors,
 * deliverers and the job link each have a lock of their own. BindStreamHub must succeed before
 * anything can be sent, and binding null takes it all down again.
 */
#include "services/CommandServiceImp.h"

#include <algorithm>
#include <chrono>

#include "base/Logging.h"
#include "services/CallName.h"
#include "domain/ChannelType.h"
#include "domain/QVStream.h"
#include "domain/QVStreamHub.h"
#include "services/JobServiceLink.h"
#include "services/QVCommandHandler.h"
#include "services/QVJobHolder.h"
#include "services/QVCommandManager.h"
#include "services/QVMessageDeliverer.h"
#include "services/QVMessageExchangeManager.h"
#include "services/QVSError.h"
#include "services/ThreadlessCommandExecutor.h"
#include "services/ThreadlessCommandReceiver.h"

namespace {

// The integer kinds (and bool) a peer may use for a numeric argument. Floating
// kinds are refused: their conversion to an id is not defined for every value.
bool IsIntegerKind(const QVObj& value) { return value.IsInteger() || value.GetType() == OT_BLN; }

}  // namespace

int CommandServiceImp::NextCommandSerial() { return NextCallSerial(); }

// The service starts unbound: until BindStreamHub gets a hub, IssueCommand returns false and
// IssueJob returns null.
CommandServiceImp::CommandServiceImp(QVCommandManager* manager) : m_pManager(manager) {}

CommandServiceImp::~CommandServiceImp() {
  // First: no exchange may relay into this service from here on.
  if (QVMessageExchangeManager* exchanges = GetMessageExchangeManager())
    exchanges->ForgetService(this);
  // Repeated inside BindStreamHub(nullptr), where the second call finds no link and does nothing.
  // The two deletions further down matter after an unbind that timed out, since that leaves the
  // executors and deliverers in place.
  DetachJobs();
  // The send stream is tested as well as the hub, because a bind that found no receive stream
  // returns false with only the send stream set.
  if (m_pHub.load() != nullptr || m_pSendStream.load() != nullptr) BindStreamHub(nullptr);
  DeleteExecutors();
  DeletePendingDeliverers();
  m_pReceiver.reset();
}

void CommandServiceImp::DeletePendingDeliverers() {
  // Swapping the map out keeps the lock short: the deliverers are destroyed when the local map
  // goes out of scope, after the lock has been released.
  std::map<std::string, std::shared_ptr<QVMessageDeliverer>> pending;
  {
    std::lock_guard<std::mutex> lock(m_DelivererLock);
    pending.swap(m_PendingDeliverers);
  }
}

size_t CommandServiceImp::GetPendingDeliveryCount() {
  std::lock_guard<std::mutex> lock(m_DelivererLock);
  return m_PendingDeliverers.size();
}

// With a hub, binds to its two command streams and starts the receiver; m_pHub is set last, so it
// is non-null only after a complete bind. With null, unbinds and returns true, even when the
// receiver could not be stopped in time; IsBusy tells the two endings apart.
bool CommandServiceImp::BindStreamHub(QVStreamHub* hub) {
  if (hub != nullptr) {
    QVStream* send = hub->GetStream(CT_COMMAND_SEND);
    if (send == nullptr) return false;
    m_pSendStream = send;
    QVStream* receive = hub->GetStream(CT_COMMAND_RECEIVE);
    if (receive == nullptr) return false;
    m_pReceiveStream = receive;
    auto receiver = std::make_unique<ThreadlessCommandReceiver>();
    receiver->SetService(this);
    // The receiver gets the same write lock as the executors, jobs and deliverers, so its answers
    // cannot be mixed into a message one of them is handing to the send stream.
    receiver->Attach(receive, send, &m_WriteLock);
    receiver->Start();
    m_pReceiver = std::move(receiver);
    {
      std::lock_guard<std::mutex> lock(m_JobLinkLock);
      // Each binding gets a fresh link. Detaching it later cuts off the jobs of this binding only,
      // and a job that still holds an older link stays detached.
      m_pJobLink = std::make_shared<JobServiceLink>(this);
    }
    m_pHub = hub;
    return true;
  }

  if (QVStream* send = m_pSendStream.load()) send->Close();
  if (QVStream* receive = m_pReceiveStream.load()) receive->Close();
  // Jobs outlive the binding: cut them loose before the streams may go.
  DetachJobs();
  // The receiver stops first: a return it is handing to an executor must end
  // before that executor is deleted.
  const bool idle = m_pReceiver == nullptr || m_pReceiver->Shutdown(m_HandlerWaitMs.load());
  // Without a receiver nothing can be running, so that counts as idle. Otherwise Shutdown reports
  // whether the current message ended within m_HandlerWaitMs.
  if (idle) {
    DeleteExecutors();
    DeletePendingDeliverers();
    LOG(LS_INFO) << "All local Command executor stopped!";
    m_pReceiver.reset();
    LOG(LS_INFO) << "All local Command Receiver stopped!";
  } else {
    // The receiver is kept in this case, since DeleteWhenIdle needs it to run the final delete
    // once the message has been handled.
    m_bBusy = true;
    LOG(LS_WARNING) << "Command receiver still handles a message; its executors are "
                       "deleted with the service";
  }
  m_pHub = nullptr;
  {
    // Deliverers load the send stream and hand their messages over under the write
    // lock.
    talk_base::CritScope scope(&m_WriteLock);
    m_pSendStream = nullptr;
  }
  m_pReceiveStream = nullptr;
  return true;
}

// The link is taken out under the lock but detached outside it, so Detach may wait or call back
// without blocking GetJobLink. A second call finds null and does nothing.
void CommandServiceImp::DetachJobs() {
  std::shared_ptr<JobServiceLink> link;
  {
    std::lock_guard<std::mutex> lock(m_JobLinkLock);
    link.swap(m_pJobLink);
  }
  if (link) link->Detach();
}

// Returns a shared copy, which keeps the link alive for the caller even if DetachJobs drops it
// meanwhile. Null while the service is unbound.
std::shared_ptr<JobServiceLink> CommandServiceImp::GetJobLink() {
  std::lock_guard<std::mutex> lock(m_JobLinkLock);
  return m_pJobLink;
}

// Covers handlers of the local table only, as DispatchCommand records no run for the manager's
// handlers; for those it returns at once.
void CommandServiceImp::WaitHandlerIdle(QVCommandHandler* handler) {
  std::unique_lock<std::mutex> lock(m_HandlerLock);
  auto running = m_RunTable.find(handler);
  if (running == m_RunTable.end()) return;
  // The copy keeps the token alive after the finishing run has erased it from m_RunTable.
  std::shared_ptr<RunToken> token = running->second;
  // A handler that waited for its own call could only run into the timeout, so its own thread is
  // let through.
  if (token->thread == std::this_thread::get_id()) return;
  ++token->count;
  const bool finished =
      m_HandlerFinished.wait_for(lock, std::chrono::milliseconds(m_HandlerWaitMs.load()),
                                 [&token] { return token->done; });
  --token->count;
  if (!finished) LOG(LS_ERROR) << "WaitHandlerIdle: a job's handler still runs";
}

// Call it only when no return is being handed to an executor, because it deletes them without
// consulting m_RunTable. BindStreamHub ensures this by shutting the receiver down first.
void CommandServiceImp::DeleteExecutors() {
  std::lock_guard<std::mutex> lock(m_ExecutorLock);
  for (const Listed& listed : m_Executors) {
    listed.executor->Stop();
    delete listed.executor;
  }
  m_Executors.clear();
}

bool CommandServiceImp::IsBusy() const { return m_bBusy.load(); }

// Requires a service created with new. The caller must not touch it afterwards, whichever branch
// runs: the object may be gone before this returns.
void CommandServiceImp::DeleteWhenIdle() {
  if (m_bBusy.load() && m_pReceiver != nullptr) {
    m_pReceiver->RunWhenIdle([this] { delete this; });
    return;
  }
  delete this;
}

bool CommandServiceImp::IssueCommand(const std::string& name, Map* arguments,
                                     QVCommandHandler* returnHandler, unsigned exchangeId,
                                     CommandExecutor** outExecutor) {
  // Cleared before the first check so that every failure, and every exchange command, leaves the
  // caller with null.
  if (outExecutor != nullptr) *outExecutor = nullptr;
  QVStream* send = m_pSendStream.load();
  if (send == nullptr) return false;
  if (exchangeId != 0) return IssueDeliveredCommand(name, arguments, returnHandler, exchangeId);
  auto* executor = new ThreadlessCommandExecutor();
  executor->Init(this, true);
  executor->SetStream(send, &m_WriteLock, false);
  if (!executor->Compose(name, arguments, returnHandler)) {
    LOG(LS_ERROR) << "IssueCommand: " << "Parse command error";
    delete executor;
    return false;
  }
  // A plain lambda, not a tracked slot: executors connect from any thread, and
  // the service outlives every executor it lists.
  executor->SignalDone.connect([this](CommandExecutor* done) { OnExecutorDone(done); });
  {
    std::lock_guard<std::mutex> lock(m_ExecutorLock);
    // Listed before Issue, because the executor can finish and signal done while Issue is still
    // running; OnExecutorDone must find the entry then. The second field holds the same object as
    // a handler, which lets ReleaseExecutor look up its run without touching the executor.
    m_Executors.push_back(Listed{executor, executor});
  }
  if (returnHandler == nullptr) return executor->Issue();  // finished and deleted
  if (!executor->Issue()) {
    // Nothing will answer a command that was not written: unregister and free
    // the executor now; the false result is the caller's only completion.
    ReleaseExecutor(executor);
    return false;
  }
  if (outExecutor != nullptr) *outExecutor = executor;
  return true;
}

bool CommandServiceImp::IssueDeliveredCommand(const std::string& name, Map* arguments,
                                              QVCommandHandler* returnHandler,
                                              unsigned exchangeId) {
  // The executor only composes and later takes the return; the deliverer owns it.
  auto executor = std::make_unique<ThreadlessCommandExecutor>();
  executor->Init(this, false);
  if (!executor->Compose(name, arguments, returnHandler)) {
    LOG(LS_ERROR) << "IssueCommand: " << "Parse command error";
    return false;
  }
  auto deliverer = std::make_shared<QVMessageDeliverer>(this, &m_WriteLock);
  std::string msgId;
  // Ownership of the executor passes to the deliverer here, and msgId receives the key under which
  // the return will be matched.
  if (!deliverer->WrapCommand(executor.release(), &msgId, exchangeId)) {
    LOG(LS_ERROR) << "IssueCommand: \"" << name << "\" not wrapped for exchange "
                  << exchangeId;
    return false;
  }
  if (returnHandler == nullptr) return deliverer->execDeliver();
  // Pending before the write: the return may arrive before the write returns.
  {
    std::lock_guard<std::mutex> lock(m_DelivererLock);
    m_PendingDeliverers[msgId] = deliverer;
  }
  if (deliverer->execDeliver()) return true;
  // Nothing will answer a command that was not written.
  std::shared_ptr<QVMessageDeliverer> failed;
  {
    std::lock_guard<std::mutex> lock(m_DelivererLock);
    auto it = m_PendingDeliverers.find(msgId);
    // The entry may already have been taken by OnDeliveredMessage, or the id may belong to another
    // deliverer, so only this call's own entry is removed. Moving it out first means nothing is
    // destroyed under the lock.
    if (it != m_PendingDeliverers.end() && it->second == deliverer) {
      failed = std::move(it->second);
      m_PendingDeliverers.erase(it);
    }
  }
  return false;
}

// Only takes the executor off the list and deletes nothing. An executor that is no longer listed
// is ignored.
void CommandServiceImp::OnExecutorDone(CommandExecutor* executor) {
  std::lock_guard<std::mutex> lock(m_ExecutorLock);
  m_Executors.remove_if([executor](const Listed& l) { return l.executor == executor; });
}

// Works in three steps that never hold both locks together: find the handler in the list,
// unregister it and wait for a running call, then take the executor off the list and delete it. An
// executor that is not listed is left alone, so a late or repeated call does nothing.
void CommandServiceImp::ReleaseExecutor(CommandExecutor* executor) {
  if (executor == nullptr) return;
  // The executor may have finished and deleted itself already: only its listing
  // is consulted until it is taken off the list below.
  QVCommandHandler* handler = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_ExecutorLock);
    for (const Listed& listed : m_Executors) {
      if (listed.executor == executor) handler = listed.handler;
    }
  }
  if (handler == nullptr) return;
  {
    std::unique_lock<std::mutex> lock(m_HandlerLock);
    // Unregistering comes before the wait so that no new return can start in between. The search
    // goes by handler address, because reading the name would mean touching an executor that may
    // be gone.
    for (auto it = m_LocalHandlers.begin(); it != m_LocalHandlers.end(); ++it) {
      if (it->second == handler) {
        m_LocalHandlers.erase(it);
        break;
      }
    }
    auto running = m_RunTable.find(handler);
    if (running != m_RunTable.end()) {
      std::shared_ptr<RunToken> token = running->second;
      if (token->thread == std::this_thread::get_id()) {
        LOG(LS_ERROR) << "ReleaseExecutor: called from the running return handler; the "
                         "executor is left to it";
        return;
      }
      ++token->count;
      const bool finished =
          m_HandlerFinished.wait_for(lock, std::chrono::milliseconds(m_HandlerWaitMs.load()),
                                     [&token] { return token->done; });
      --token->count;
      if (!finished) {
        LOG(LS_ERROR) << "ReleaseExecutor: the return handler still runs; the executor is "
                         "left to it";
        return;
      }
    }
  }
  {
    std::lock_guard<std::mutex> lock(m_ExecutorLock);
    auto it = std::find_if(m_Executors.begin(), m_Executors.end(),
                           [executor](const Listed& l) { return l.executor == executor; });
    // The return that was waited for may have finished the executor and removed it from the list.
    // Whoever takes the entry off the list decides its fate, so a missing entry means there is
    // nothing left to delete here.
    if (it == m_Executors.end()) return;
    m_Executors.erase(it);
  }
  executor->Stop();
  delete executor;
}

bool CommandServiceImp::AddCommandHandler(const std::string& name, QVCommandHandler* handler,
                                          bool local) {
  if (!local) return m_pManager != nullptr && m_pManager->AddCommandHandler(name, handler);
  std::lock_guard<std::mutex> lock(m_HandlerLock);
  // One name may have several entries, kept in order of registration. With A and then B under "x",
  // DispatchCommand calls B; once B is removed, A is called again.
  m_LocalHandlers.emplace(name, handler);
  return true;
}

// Does not wait for a call already in progress. Before deleting a local handler that another
// thread may be running, call WaitHandlerIdle after this.
void CommandServiceImp::RemoveCommandHandler(const std::string& name, QVCommandHandler* handler,
                                             bool local) {
  if (!local) {
    if (m_pManager != nullptr) m_pManager->RemoveCommandHandler(name, handler);
    return;
  }
  std::lock_guard<std::mutex> lock(m_HandlerLock);
  auto range = m_LocalHandlers.equal_range(name);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second == handler) {
      m_LocalHandlers.erase(it);
      return;
    }
  }
}

// Refusing duplicates means that one failure is reported to an observer once, and that a single
// removal is enough.
bool CommandServiceImp::AddErrorObserver(QVCommandHandler* observer) {
  std::lock_guard<std::mutex> lock(m_ErrorObserverLock);
  if (std::find(m_ErrorObservers.begin(), m_ErrorObservers.end(), observer) !=
      m_ErrorObservers.end())
    return false;
  m_ErrorObservers.push_back(observer);
  return true;
}

void CommandServiceImp::RemoveErrorObserver(QVCommandHandler* observer) {
  std::lock_guard<std::mutex> lock(m_ErrorObserverLock);
  auto it = std::find(m_ErrorObservers.begin(), m_ErrorObservers.end(), observer);
  if (it != m_ErrorObservers.end()) m_ErrorObservers.erase(it);
}

void CommandServiceImp::NotifyServiceError(int code) {
  m_ErrorReported.store(true);
  std::vector<QVCommandHandler*> observers;
  {
    std::lock_guard<std::mutex> lock(m_ErrorObserverLock);
    // The observers are called from a copy with the lock released, so they may add or remove
    // observers themselves. Such a change takes effect from the next report.
    observers = m_ErrorObservers;
  }
  for (QVCommandHandler* observer : observers) observer->OnServiceError("", code);
  if (std::shared_ptr<JobServiceLink> link = GetJobLink()) link->NotifyServiceError("", code);
}

bool CommandServiceImp::CanSendCommand() { return m_pSendStream.load() != nullptr; }

bool CommandServiceImp::CanReceiveCommand() { return m_pReceiveStream.load() != nullptr; }

// Calls one handler at most: the newest local one for the name, otherwise whatever the manager
// finds. True for a local handler means only that it was called, not that it succeeded.
bool CommandServiceImp::DispatchCommand(const std::string& name, Map* arguments, Map* returns) {
  QVCommandHandler* handler = nullptr;
  std::shared_ptr<RunToken> token;
  {
    std::lock_guard<std::mutex> lock(m_HandlerLock);
    auto range = m_LocalHandlers.equal_range(name);
    if (range.first != range.second) {
      handler = std::prev(range.second)->second;  // the one registered last
      // The run is recorded under the same lock as the lookup. ReleaseExecutor therefore either
      // unregisters the handler before it is chosen, or finds the run and waits for it.
      auto& entry = m_RunTable[handler];
      if (entry) {
        ++entry->count;
      } else {
        entry = std::make_shared<RunToken>();
      }
      token = entry;
    }
  }
  if (handler != nullptr) {
    // Ends the run even when the handler throws, so ReleaseExecutor never waits
    // for a handler that is gone.
    struct Finish {
      CommandServiceImp* self;
      QVCommandHandler* handler;
      std::shared_ptr<RunToken> token;
      ~Finish() {
        {
          std::lock_guard<std::mutex> lock(self->m_HandlerLock);
          token->done = true;
          --token->count;
          auto it = self->m_RunTable.find(handler);
          // The token is compared as well as the address, so that a newer run recorded under the
          // same handler keeps its entry.
          if (it != self->m_RunTable.end() && it->second == token) self->m_RunTable.erase(it);
        }
        self->m_HandlerFinished.notify_all();
      }
    } finish{this, handler, token};
    // Runs with no lock held, so the handler may issue commands or change registrations. It may
    // also delete itself, as executors do: afterwards its address serves only as a key.
    handler->OnCommand(name, arguments, returns);
    return true;
  }
  // Handlers in the manager's table serve several connections, so they are told which service the
  // command came from. Local handlers do not get this entry.
  if (arguments != nullptr) (*arguments)["FromCMDService"] = QVObj(static_cast<void*>(this));
  return m_pManager != nullptr && m_pManager->HandleCommand(name, arguments, returns);
}

// Checks the kind of every argument before using it, since the values come from the peer. False
// means that the name is not the deliverer's command, that an argument is missing or of the wrong
// kind, or that the message could not be passed on.
bool CommandServiceImp::HandleInternalCommand(const std::string& name, Map* arguments) {
  if (name != QVMessageDeliverer::kCommandName) return false;
  static constexpr const char* kArgError = "HandleInternalCommand failed - arg error!";
  if (arguments == nullptr) {
    LOG(LS_ERROR) << kArgError;
    return false;
  }
  auto msgId = arguments->find("MsgID");
  auto receiverType = arguments->find("ReceiverType");
  if (msgId == arguments->end() || receiverType == arguments->end()) {
    LOG(LS_ERROR) << kArgError;
    return false;
  }
  if (msgId->second.GetType() != OT_STR || !IsIntegerKind(receiverType->second)) {
    LOG(LS_ERROR) << kArgError << " (\"MsgID\" or \"ReceiverType\" of the wrong kind)";
    return false;
  }
  std::string payload;
  auto payloadArg = arguments->find("Payload");
  if (payloadArg != arguments->end()) {
    if (payloadArg->second.GetType() != OT_STR) {
      LOG(LS_ERROR) << kArgError << " (\"Payload\" is not text)";
      return false;
    }
    payload = payloadArg->second.ToCString();
  }
  // Both ids are optional and count as 0 when absent. For example, ReceiverID 5 without a SenderID
  // gives {5, 0}: an exchange message then goes to exchange 5, while a service message would
  // report sender 0.
  unsigned ids[2] = {0, 0};
  const char* idNames[2] = {"ReceiverID", "SenderID"};
  for (int i = 0; i < 2; ++i) {
    auto it = arguments->find(idNames[i]);
    if (it == arguments->end()) continue;
    if (!IsIntegerKind(it->second)) {
      LOG(LS_ERROR) << kArgError << " (\"" << idNames[i] << "\" is not an integer)";
      return false;
    }
    ids[i] = it->second.ToUInt32();
  }
  const std::string id = msgId->second.ToCString();
  switch (receiverType->second.ToInt32()) {
    case QVMessageDeliverer::kToExchange: {
      QVMessageExchangeManager* exchanges = GetMessageExchangeManager();
      if (exchanges == nullptr) {
        LOG(LS_WARNING) << "HandleInternalCommand: no message exchange manager";
        return false;
      }
      // The outcome of the delivery is not reported back: true says only that the message was
      // given to the exchange manager.
      exchanges->Deliver(this, ids[0], id, payload);
      return true;
    }
    case QVMessageDeliverer::kToService:
      return OnDeliveredMessage(ids[1], id, payload);
    default:
      // A receiver type not handled above is accepted and ignored, so the sender sees no error.
      return true;
  }
}

// Tells a return from a new command by two keys, the message id and the event name. For an entry
// waiting under id "7" for event "E", a message "7" named "E" is its return, while "7" with
// another name is handled as an incoming command.
bool CommandServiceImp::OnDeliveredMessage(unsigned senderId, const std::string& msgId,
                                           const std::string& payload) {
  QVMessageDeliverer::Unwrapped message;
  if (!QVMessageDeliverer::Unwrap(this, payload, &message)) return false;
  std::shared_ptr<QVMessageDeliverer> pending;
  {
    std::lock_guard<std::mutex> lock(m_DelivererLock);
    auto it = m_PendingDeliverers.find(msgId);
    // Only the return it waits for ends a pending command: another joint's
    // command that happens to carry the same MsgID is served as a command.
    if (it != m_PendingDeliverers.end() && it->second->GetEventName() == message.name) {
      // Taking the entry out ends the wait, so a second message with this id and name is no longer
      // treated as the return. HandleReturn then runs without the lock.
      pending = std::move(it->second);
      m_PendingDeliverers.erase(it);
    }
  }
  if (pending) return pending->HandleReturn(message);
  // Only incoming commands need the send stream; a return that was waited for has already been
  // handed over above.
  if (m_pSendStream.load() == nullptr) return false;
  QVMessageDeliverer incoming(this, &m_WriteLock);
  return incoming.HandleMessage(senderId, msgId, message);
}

bool CommandServiceImp::DeliverMessage(const std::string& msgId, const std::string& payload,
                                       unsigned exchangeId) {
  // The deliverer takes the stream under the write lock for the hand-over only.
  if (m_pSendStream.load() == nullptr) {
    LOG(LS_WARNING) << "DeliverMessage: the service is not bound";
    return false;
  }
  QVMessageDeliverer deliverer(this, &m_WriteLock);
  return deliverer.RelayMessage(msgId, payload, exchangeId);
}

QVJob* CommandServiceImp::IssueJob(const std::string& name, Map* arguments,
                                   QVJobEventHandler* eventHandler) {
  QVStream* send = m_pSendStream.load();
  if (send == nullptr) return nullptr;
  auto job = std::make_unique<QVJobHolder>();
  // Attaching comes first because it fails when the service is not bound; the unique_ptr then
  // frees the job, as it does after a failed compose.
  if (!job->AttachService(this)) return nullptr;
  job->SetTransport(send, &m_WriteLock);
  Map none;
  if (!job->ComposeJob(name, arguments != nullptr ? *arguments : none, eventHandler)) {
    LOG(LS_ERROR) << "IssueJob" << ": " << "Parse command error";
    return nullptr;
  }
  job->Issue();  // a failed write is logged there; the caller still owns the job
  // A non-null result means that the job was composed, not that its message reached the peer.
  return job.release();
}

// Unlike IssueJob, this neither composes nor writes a message; it only prepares the job under its
// name and connects it to this service's link and send stream.
QVJob* CommandServiceImp::CreateJobHolder(const std::string& name) {
  auto job = std::make_unique<QVJobHolder>();
  job->PrepareControl(name);
  if (!job->AttachService(this)) {
    LOG(LS_ERROR) << "CreateJobHolder: the service is not bound; \"" << name
                  << "\" not created";
    return nullptr;
  }
  job->SetTransport(m_pSendStream.load(), &m_WriteLock);
  return job.release();
}
