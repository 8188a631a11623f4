// The player's single command manager: owns the command translator, makes one
// CommandServiceImp per connection, keeps the process-wide (global) command
// handlers and sends authorised commands over fresh authentication channels.
//
// Ownership: the manager owns its translator and its services (made by
// AddCommandService, deleted by RemoveCommandService; the destructor deletes
// none). Handlers are not owned. Running authorised-command executors delete
// themselves; the destructor ends their transfers and waits for them (bounded).
// The authentication-channel provider (the broker) is not owned.
//
// Threading: handler tables, the executor list and the service list are guarded;
// every call is safe from any thread. Global handlers run on the thread that
// dispatches the command (a receiver's thread), with no manager lock held.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/Sigslot.h"
#include "core/QVObj.h"

class AuthChannelProvider;
class BelongingsRecord;
class CommandExecutor;
class CommandMsgTranslator;
class CommandServiceImp;
class QVCommandHandler;
class QVJob;
class QVJobEventHandler;
class QVStreamHub;

class QVCommandManager : public sigslot::has_slots<> {
 public:
  // How long the destructor waits for running authorised commands to end.
  static constexpr int kExecutorDrainMs = 20000;

  // Becomes the process-wide manager (the one CreateCommandReturn uses).
  QVCommandManager();
  ~QVCommandManager();
  QVCommandManager(const QVCommandManager&) = delete;
  QVCommandManager& operator=(const QVCommandManager&) = delete;

  // Creates the XML translator; true.
  bool Init();
  // Null until Init.
  CommandMsgTranslator* GetTranslator() const { return m_pTranslator.get(); }

  // Makes a service bound to |hub| and lists it; false for a null hub or when
  // binding fails (nothing listed). |out| receives the service.
  bool AddCommandService(QVStreamHub* hub, CommandServiceImp** out = nullptr);
  // Unbinds and deletes the first service of |hub|; a service whose receiver is
  // still inside a message is deleted on the receiver's thread when it ends.
  void RemoveCommandService(QVStreamHub* hub);
  // The only service when exactly one exists, else null (|hub| is not consulted).
  CommandServiceImp* GetCommandService(QVStreamHub* hub);
  int GetCommandServiceCount();

  // The global table; removal takes out the first entry with that name and handler,
  // then waits (bounded by the handler wait limit) for calls of |handler| running
  // on other threads, so the caller may free it.
  bool AddCommandHandler(const std::string& name, QVCommandHandler* handler);
  void RemoveCommandHandler(const std::string& name, QVCommandHandler* handler);
  // Runs the global handler registered last under |name| (one error line per
  // other handler of that name); false when none.
  bool HandleCommand(const std::string& name, Map* arguments, Map* returns);

  // On the first service; false / null without one.
  bool IssueCommand(const std::string& name, Map* arguments, QVCommandHandler* returnHandler);
  QVJob* IssueJob(const std::string& name, Map* arguments, QVJobEventHandler* eventHandler);
  // The answer of the only service; false unless exactly one exists.
  bool CanSendCommand();
  bool CanReceiveCommand();

  // Sends |name| as an authorised command (the record's user name and the MD5 of
  // its password) over a fresh authentication channel, on a thread of its own.
  // The return (or "ErrorCode" 2 / 6) reaches |returnHandler| on that thread.
  // True when the executor started; false without a provider, a channel, or when
  // composing fails (the channel is deleted).
  bool IssueAuthorizedCommand(BelongingsRecord* peer, const std::string& name, Map* arguments,
                              QVCommandHandler* returnHandler);
  void SetBroker(AuthChannelProvider* broker) { m_pBroker = broker; }

  // Composes the return of a command message with the process-wide manager's
  // translator: when the command carries a non-empty "EventCallName", a return
  // named by it with |returns|; *out receives a malloc'd buffer (freed by the
  // caller) and the result is its length. 0 otherwise (parse failure logged).
  static int CreateCommandReturn(const uint8_t* message, int length, Map* returns,
                                 uint8_t** out);
  static QVCommandManager* GetProcessManager();

  // The bound of the waits for running handlers of the services made from now on.
  void SetHandlerWaitLimitMs(int ms) { m_HandlerWaitMs = ms; }

 private:
  void OnExecutorDone(CommandExecutor* executor);

  std::unique_ptr<CommandMsgTranslator> m_pTranslator;

  std::mutex m_HandlerLock;
  std::multimap<std::string, QVCommandHandler*> m_GlobalHandlers;
  // Global handler calls in progress, with their threads (guarded by the handler lock).
  struct RunningCall {
    QVCommandHandler* handler;
    std::thread::id thread;
  };
  std::list<RunningCall> m_RunningCalls;
  std::condition_variable m_CallEnded;

  std::mutex m_ExecutorLock;
  std::condition_variable m_ExecutorsGone;
  std::list<CommandExecutor*> m_Executors;

  // Held while a service from the list is used, so that removal cannot delete it
  // under a caller.
  std::recursive_mutex m_ServiceLock;
  std::list<CommandServiceImp*> m_Services;

  std::atomic<AuthChannelProvider*> m_pBroker{nullptr};
  std::atomic<int> m_HandlerWaitMs;
};
