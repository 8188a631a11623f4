// The command service of one peer connection: the command-send channel
// (CT_COMMAND_SEND) carries this side's commands, the command-receive channel
// (CT_COMMAND_RECEIVE) the peer's, read by a ThreadlessCommandReceiver. Commands
// are issued through ThreadlessCommandExecutors that wait, listed here and
// registered as local handlers under their event names, for their returns.
//
// Dispatch: a received command goes to the local handler registered last under
// its name; without one, to the manager's global handlers, with "FromCMDService"
// (this service, a pointer value) added to the arguments.
//
// Message exchanges (QVMessageExchangeManager, QVMessageDeliverer): a command
// issued with an exchange id travels wrapped in a PT_DELIVER "DeliverMessage" to
// the host, which relays it to the other joint; its return comes back the same
// way. While it waits, its deliverer is pending here under its MsgID; a pending
// deliverer ends when a return named by its executor's event name arrives under
// that MsgID, or with the binding or the service (its handler is then never
// called). A service leaves every message and data exchange before it is deleted.
//
// Write lock: every writer of the send stream (executors, the receiver's
// asynchronous returns, jobs, deliverers) holds it while it hands one whole message
// over to the stream, so messages written from different threads never interleave
// and go out in the order of their hand-overs; the wait for the write comes after
// the lock (WholeMessageWrite.h), since the thread that writes for the stream (the
// LAN message transporter's) may need the lock meanwhile for a command's return.
//
// Lock order: executor lock, then handler lock (unbinding stops executors, which
// unregister). The deliverer lock is taken alone and never held while a return
// is handed over. The handler lock is never held while a handler runs; the
// error-observer lock is released before observers run; the write lock is held
// only around one message's hand-over.
//
// Ownership: made and deleted by QVCommandManager. The service owns its receiver
// and its listed executors; the hub and its streams belong to the hub's owner.
//
// Threading: the CommandService calls are safe from any thread. DispatchCommand,
// NotifyServiceError and HandleInternalCommand run on the receiver's thread.
// BindStreamHub on the manager's (player's) thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/CriticalSection.h"
#include "base/Sigslot.h"
#include "services/CommandService.h"

class QVCommandManager;
class QVMessageDeliverer;
class QVStream;
class QVStreamHub;
class ThreadlessCommandReceiver;

class JobServiceLink;

class CommandServiceImp : public CommandService, public sigslot::has_slots<> {
 public:
  // How long ReleaseExecutor and unbinding wait for a handler that is running.
  static constexpr int kDefaultHandlerWaitMs = 10000;

  explicit CommandServiceImp(QVCommandManager* manager);
  // Unbinds when still bound; deletes the receiver and every executor still
  // listed. Must not run while the receiver handles a message (see DeleteWhenIdle).
  ~CommandServiceImp() override;
  CommandServiceImp(const CommandServiceImp&) = delete;
  CommandServiceImp& operator=(const CommandServiceImp&) = delete;

  // CommandService
  bool IssueCommand(const std::string& name, Map* arguments, QVCommandHandler* returnHandler,
                    unsigned exchangeId, CommandExecutor** outExecutor) override;
  bool AddCommandHandler(const std::string& name, QVCommandHandler* handler,
                         bool local) override;
  void RemoveCommandHandler(const std::string& name, QVCommandHandler* handler,
                            bool local) override;
  bool AddErrorObserver(QVCommandHandler* observer) override;
  void RemoveErrorObserver(QVCommandHandler* observer) override;
  // Waits at most the handler wait limit for a running return; past it, logs and
  // leaves the executor to its running handler, which deletes it.
  void ReleaseExecutor(CommandExecutor* executor) override;
  bool CanSendCommand() override;
  bool CanReceiveCommand() override;
  // Null without a send stream, or (logged) when composing fails.
  QVJob* IssueJob(const std::string& name, Map* arguments,
                  QVJobEventHandler* eventHandler) override;
  QVJob* CreateJobHolder(const std::string& name) override;

  // Sends a delivered message of exchange |exchangeId| to this joint's peer (the
  // exchange manager's worker calls it): {MsgID, Payload, SenderType 1, SenderID,
  // ReceiverType 0} as PT_DELIVER. False when unbound or not written.
  bool DeliverMessage(const std::string& msgId, const std::string& payload,
                      unsigned exchangeId) override;

  // With a hub: takes its send (0x10) and receive (0x8) streams and starts the
  // receiver; false when either is missing. With null: unbinds (closes both
  // streams, detaches the jobs, stops the receiver, deletes the executors); true.
  // Jobs are detached on destruction too. When the receiver
  // is still inside a message after the handler wait limit, its executors and
  // the receiver stay until the service is deleted (IsBusy).
  bool BindStreamHub(QVStreamHub* hub);

  // Runs a received command (see the file comment); false when no handler took it.
  bool DispatchCommand(const std::string& name, Map* arguments, Map* returns);
  // Calls OnServiceError("", code) on a copy of the error-observer list.
  void NotifyServiceError(int code);
  // Whether a channel failure was reported: an observer added afterwards heard
  // nothing of it.
  bool ErrorReported() const { return m_ErrorReported.load(); }
  // A PT_DELIVER message, on the receiver's thread. Only "DeliverMessage" is
  // taken; it needs "MsgID" (text) and "ReceiverType" (integer); "Payload" (text),
  // "ReceiverID" and "SenderID" (integers) may be absent. A missing argument or
  // one of another kind is logged and answered false. ReceiverType 1: passed to
  // the exchange manager (false without one); 0: OnDeliveredMessage; other values:
  // true, ignored.
  bool HandleInternalCommand(const std::string& name, Map* arguments);
  // A delivered message for this joint: the return of a pending command when its
  // MsgID is pending and it is named by that command's event name, else a command
  // from the other joint (see QVMessageDeliverer::HandleMessage). False when it
  // does not decode or parse.
  bool OnDeliveredMessage(unsigned senderId, const std::string& msgId,
                          const std::string& payload);
  // The number of exchange commands waiting for their return.
  size_t GetPendingDeliveryCount();

  // True while unbinding left the receiver inside a message.
  bool IsBusy() const;
  // Deletes the service now, or on the receiver's thread as soon as the message
  // in progress has ended.
  void DeleteWhenIdle();

  void SetHandlerWaitLimitMs(int ms) { m_HandlerWaitMs = ms; }

  QVCommandManager* GetManager() const { return m_pManager; }
  QVStreamHub* GetStreamHub() const { return m_pHub.load(); }
  QVStream* GetSendStream() const { return m_pSendStream.load(); }
  QVStream* GetReceiveStream() const { return m_pReceiveStream.load(); }
  talk_base::CriticalSection* GetWriteLock() { return &m_WriteLock; }

  // The link the jobs of the current binding hold; cut on unbinding and
  // destruction. Null while unbound.
  std::shared_ptr<JobServiceLink> GetJobLink();
  // Waits, bounded by the handler wait limit, for a call of |handler| that runs
  // on another thread; returns at once when none runs or it runs on this thread.
  void WaitHandlerIdle(QVCommandHandler* handler) override;

  // The process-wide serial of event names: 1 first; safe from any thread.
  static int NextCommandSerial();

 private:
  struct RunToken {
    int count = 1;
    bool done = false;
    std::thread::id thread = std::this_thread::get_id();  // where the handler runs
  };

  void OnExecutorDone(CommandExecutor* executor);
  void DeleteExecutors();
  void DeletePendingDeliverers();
  bool IssueDeliveredCommand(const std::string& name, Map* arguments,
                             QVCommandHandler* returnHandler, unsigned exchangeId);
  void DetachJobs();

  QVCommandManager* const m_pManager;
  std::atomic<QVStream*> m_pSendStream{nullptr};
  std::atomic<QVStream*> m_pReceiveStream{nullptr};
  std::atomic<QVStreamHub*> m_pHub{nullptr};
  talk_base::CriticalSection m_WriteLock;

  std::mutex m_HandlerLock;
  std::condition_variable m_HandlerFinished;
  std::multimap<std::string, QVCommandHandler*> m_LocalHandlers;
  std::map<QVCommandHandler*, std::shared_ptr<RunToken>> m_RunTable;

  // Each executor with its handler side, recorded while it is alive, so that a
  // caller's pointer is never read before it is found listed.
  struct Listed {
    CommandExecutor* executor;
    QVCommandHandler* handler;
  };
  std::mutex m_ExecutorLock;
  std::list<Listed> m_Executors;

  std::unique_ptr<ThreadlessCommandReceiver> m_pReceiver;

  std::mutex m_DelivererLock;
  // Shared: the issuing thread keeps its deliverer alive through the write even
  // when a return or an unbinding ends the entry meanwhile.
  std::map<std::string, std::shared_ptr<QVMessageDeliverer>> m_PendingDeliverers;

  std::mutex m_ErrorObserverLock;
  std::vector<QVCommandHandler*> m_ErrorObservers;
  std::atomic<bool> m_ErrorReported{false};

  std::mutex m_JobLinkLock;
  std::shared_ptr<JobServiceLink> m_pJobLink;

  std::atomic<bool> m_bBusy{false};
  std::atomic<int> m_HandlerWaitMs{kDefaultHandlerWaitMs};
};
