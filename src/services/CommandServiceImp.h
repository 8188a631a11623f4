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
// Write lock: every writer of the send stream (executors, the receiver's
// asynchronous returns, jobs, deliverers) holds it for one whole message, so
// messages written from different threads never interleave.
//
// Lock order: executor lock, then handler lock (unbinding stops executors, which
// unregister). The handler lock is never held while a handler runs; the
// error-observer lock is released before observers run; the write lock is held
// only around one message.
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

  // Sends a delivered message of a message exchange to this joint. Message
  // exchanges are not served by this build: false.
  virtual bool DeliverMessage(const std::string& msgId, const std::string& payload,
                              unsigned exchangeId);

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
  // A PT_DELIVER message. Message exchanges are not served by this build: false.
  bool HandleInternalCommand(const std::string& name, Map* arguments);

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
  void WaitHandlerIdle(QVCommandHandler* handler);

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

  std::mutex m_ErrorObserverLock;
  std::vector<QVCommandHandler*> m_ErrorObservers;

  std::mutex m_JobLinkLock;
  std::shared_ptr<JobServiceLink> m_pJobLink;

  std::atomic<bool> m_bBusy{false};
  std::atomic<int> m_HandlerWaitMs{kDefaultHandlerWaitMs};
};
