// The executor of an ordinary command of a command service: writes a
// PT_COMMAND_ASYNC on the caller's thread and, when a return is wanted, waits
// registered as a local handler under its event name ("_<n>_E_<name>") until the
// receiver hands it the PT_ASYNC_RETURN.
//
// Ownership: made by CommandServiceImp::IssueCommand and listed by the service.
// With auto-delete (the default) it deletes itself when it is done: at once after
// the write when no return is wanted, else after handing the return over.
// Otherwise the service deletes it (ReleaseExecutor, unbinding, destruction).
//
// Threading: Compose and Issue on the issuing thread; OnCommand on the receiver's
// thread. Stop is called by whoever deletes it.
#pragma once

#include <string>

#include "services/CommandExecutor.h"
#include "services/QVCommandHandler.h"

class ThreadlessCommandExecutor : public CommandExecutor, public QVCommandHandler {
 public:
  ThreadlessCommandExecutor() = default;
  ~ThreadlessCommandExecutor() override;

  bool Init(CommandServiceImp* service, bool autoDelete = true) override;
  // Registers the event name (when a return is wanted) and writes the command.
  // Without a return handler the executor is finished when this returns (and
  // deleted with auto-delete). False when issued before, without a service, or
  // when the write failed; the caller then releases a waiting executor.
  bool Issue() override;
  // Unregisters the event name; deletes the stream when so marked.
  void Stop() override;
  // Takes the next command serial for the event name when |returnHandler| is
  // given and sets (*arguments)["EventCallName"] (empty without a handler).
  bool Compose(const std::string& name, Map* arguments,
               QVCommandHandler* returnHandler) override;
  void SetAutoDelete(bool autoDelete) override { m_bAutoDelete = autoDelete; }

  // QVCommandHandler: the return, when |name| is the event name; hands it to the
  // return handler as OnCommand(command name, values, null).
  void OnCommand(const std::string& name, Map* arguments, Map* returns) override;

  const std::string& GetEventName() const { return m_EventName; }
  bool HasReturnHandler() const { return m_pReturnHandler != nullptr; }

 private:
  bool execIssueCommand();

  std::string m_EventName;
  bool m_bAutoDelete = true;
};
