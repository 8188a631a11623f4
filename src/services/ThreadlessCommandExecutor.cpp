/*
 * Sends an ordinary command on the caller's thread and lets the service's handler registration
 * bring the answer back. Compose puts the event name into the arguments, Issue registers under it
 * and writes, and the receiver's thread later calls OnCommand with it. With auto-delete the object
 * ends in Issue when no return is wanted, otherwise in OnCommand.
 */
#include "services/ThreadlessCommandExecutor.h"

#include "base/Logging.h"
#include "services/CallName.h"
#include "domain/QVStream.h"
#include "services/CommandServiceImp.h"
#include "wire/QVPacketType.h"

ThreadlessCommandExecutor::~ThreadlessCommandExecutor() = default;

bool ThreadlessCommandExecutor::Init(CommandServiceImp* service, bool autoDelete) {
  m_pService = service;
  m_pManager = service != nullptr ? service->GetManager() : nullptr;
  m_bAutoDelete = autoDelete;
  return true;
}

bool ThreadlessCommandExecutor::Compose(const std::string& name, Map* arguments,
                                        QVCommandHandler* returnHandler) {
  Map none;
  Map& args = arguments != nullptr ? *arguments : none;
  if (returnHandler != nullptr) {
    // Serial 7 and command "Ping" give "_7_E_Ping". The name must be set before ComposeMessage,
    // because the peer answers under the name it finds in the arguments.
    m_EventName = MakeCallName(CommandServiceImp::NextCommandSerial(), kEventCallKind, name);
    m_pReturnHandler = returnHandler;
  }
  args["EventCallName"] = QVObj(m_EventName);
  return ComposeMessage(name, args, returnHandler != nullptr);
}

bool ThreadlessCommandExecutor::Issue() {
  if (m_bRunning.exchange(true)) return false;
  if (m_pService == nullptr) return false;
  // With a return handler the answer may arrive, run OnCommand and delete this
  // executor on the receiving thread before the write returns: read no member after
  // the write in that case.
  const bool awaitsReturn = m_pReturnHandler != nullptr;
  // Registered before the write, since the return may arrive before the write has finished.
  if (awaitsReturn) m_pService->AddCommandHandler(m_EventName, this, true);
  const bool written = execIssueCommand();
  if (awaitsReturn) return written;
  SignalDone(this);
  if (m_bAutoDelete) {
    Stop();
    delete this;
  }
  return written;
}

bool ThreadlessCommandExecutor::execIssueCommand() {
  return WriteMessage(PT_COMMAND_ASYNC, "execIssueCommand");
}

void ThreadlessCommandExecutor::Stop() {
  m_bRunning = false;
  if (m_bDeleteStream && m_pStream != nullptr) {
    delete m_pStream;
    m_pStream = nullptr;
  }
  if (m_pReturnHandler != nullptr && m_pService != nullptr)
    m_pService->RemoveCommandHandler(m_EventName, this, true);
}

void ThreadlessCommandExecutor::OnCommand(const std::string& name, Map* arguments, Map*) {
  if (m_pReturnHandler == nullptr || name != m_EventName) return;
  Map none;
  m_pReturnHandler->OnCommand(m_Name, arguments != nullptr ? arguments : &none, nullptr);
  SignalDone(this);
  if (m_bAutoDelete) {
    // Stop has to precede the delete: it takes this object out of the service's handlers, which
    // would otherwise keep a dangling pointer.
    Stop();
    delete this;
  }
}
