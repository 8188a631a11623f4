// The command service of one peer connection, as its users see it: issue commands
// (and jobs) to the peer, register handlers for the commands the peer sends, watch
// for the failure of the connection.
//
// Ownership: handlers and observers are not owned; they stay registered until
// removed (deleting a handler does not remove it). Executors handed out through
// IssueCommand belong to the service (see ReleaseExecutor).
//
// Threading: every call is safe from any thread; commands are written on the
// caller's thread.
#pragma once

#include <string>

#include "core/QVObj.h"

class CommandExecutor;
class QVCommandHandler;
class QVJob;
class QVJobEventHandler;

class CommandService {
 public:
  virtual ~CommandService() = default;

  // Sends |name| with |arguments| (which gain "EventCallName") to the peer. With a
  // |returnHandler| the peer is asked for a return, which later reaches the
  // handler as OnCommand(name, returned values, null) on the receiving thread.
  // Returns true when the message was written; false (handler never called) when
  // there is no send stream, composing fails or the write fails. |exchangeId| other
  // than 0 routes the command through that message exchange (see
  // CommandServiceImp). |outExecutor|, when given, receives the executor of a
  // direct command that waits for its return (null otherwise, and always null for
  // an exchange command); it stays valid until the return arrives or
  // ReleaseExecutor.
  virtual bool IssueCommand(const std::string& name, Map* arguments,
                            QVCommandHandler* returnHandler, unsigned exchangeId,
                            CommandExecutor** outExecutor) = 0;
  // |local| true: this connection's table; false: the manager's process-wide table.
  // Returns true.
  virtual bool AddCommandHandler(const std::string& name, QVCommandHandler* handler,
                                 bool local) = 0;
  // Removes the first entry with that name and that handler from the same table.
  virtual void RemoveCommandHandler(const std::string& name, QVCommandHandler* handler,
                                    bool local) = 0;
  // False when already listed.
  virtual bool AddErrorObserver(QVCommandHandler* observer) = 0;
  virtual void RemoveErrorObserver(QVCommandHandler* observer) = 0;
  // Stops waiting for the executor's return and deletes it without calling its
  // return handler. When the return is being handed over at that moment, waits
  // (bounded) for that to finish. Must not be called from inside that return
  // handler.
  virtual void ReleaseExecutor(CommandExecutor* executor) = 0;
  virtual bool CanSendCommand() = 0;
  virtual bool CanReceiveCommand() = 0;
  // A new issued job owned by the caller, or null. The handler is registered
  // before the job message is written, so no event is missed; events may reach it
  // before this returns. A handler that needs its job must not count on having it
  // by then (JobEventReceiverApple waits for AttachJob).
  virtual QVJob* IssueJob(const std::string& name, Map* arguments,
                          QVJobEventHandler* eventHandler) = 0;
  // The answering side of a job, owned by the caller, or null.
  virtual QVJob* CreateJobHolder(const std::string& name) = 0;
  // Called by a message exchange (on its worker thread) to pass a delivered message
  // of exchange |exchangeId| to this joint's peer. True when it was written.
  virtual bool DeliverMessage(const std::string& msgId, const std::string& payload,
                              unsigned exchangeId) = 0;
  // Waits (bounded) for a call of |handler| running on another thread, so that a
  // handler just removed may go; a service that calls its handlers only on the
  // caller's thread has nothing to wait for.
  virtual void WaitHandlerIdle(QVCommandHandler* handler) { (void)handler; }
};
